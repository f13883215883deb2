// SPDX-License-Identifier: GPL-3.0-or-later
// The run log under real faults: a disk that fills up, a file that may grow no
// further, a log deleted or replaced under it. Nothing of the run may be lost
// once the fault is mended, and every failure says what happened.
#include "DiskFaults.h"
#include "LogFiles.h"
#include "LogMessages.h"
#include "RunLog.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>

#include <cerrno>
#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

namespace {

// Record i of a made-up run: the header, the marker, then shuttle lines with
// a stage line every seventh record, so every record differs from the last.
void writeRecord(RunLog& log, int i) {
    if (i == 0)
        log.writeHeader(true, 3579545, 3.579545);
    else if (i == 1)
        log.writeMarker();
    else if (i % 7 == 2)
        log.writeStageLine(i / 7 + 1, 9.0f - 0.1f * static_cast<float>(i / 7));
    else
        log.writeShuttleLine(9.0L + i / 1000.0L, i % 3, 100 + i);
}

// The bytes of the first n records, written undisturbed.
class Undisturbed {
public:
    explicit Undisturbed(int records) {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("test.txt"));
        RunLog log;
        log.open(path);
        for (int i = 0; i < records; ++i) {
            writeRecord(log, i);
            m_ends.push_back(fileBytes(path).size());
        }
        log.close();
        m_bytes = fileBytes(path);
    }
    std::string first(int records) const {
        return records == 0 ? std::string() : m_bytes.substr(0, m_ends[records - 1]);
    }

private:
    std::string m_bytes;
    std::vector<std::size_t> m_ends;
};

constexpr int MostRecords = 600;

// A fault that comes and goes while the log is open.
struct Fault {
    const char* name;
    std::string cause;  // in the message: the cause in words and the error number
    std::string effect; // in the message: what it means for the test
    bool newFile;       // the fault puts another file at the log's path
    // Before the log opens in folder: "" or why this fault cannot be made here.
    std::function<std::string(const QString& folder)> prepare;
    std::function<void(const QString& logPath)> start;
    std::function<void(const QString& logPath)> mend;
};

void PrintTo(const Fault& fault, std::ostream* out) {
    *out << fault.name;
}

const std::string FullDisk = "the disk is full (error 28).";
const std::string CatchUpWithSpace = "The log will catch up when space is free.";

std::unique_ptr<TinyDisk> tinyDisk;
std::unique_ptr<FileSizeLimit> sizeLimit;

const Fault faults[] = {
    {"a small disk fills up", FullDisk, CatchUpWithSpace, false,
     [](const QString& folder) {
         tinyDisk = std::make_unique<TinyDisk>(folder);
         return tinyDisk->mounted() ? std::string() : tinyDisk->whyNot();
     },
     [](const QString&) { tinyDisk->fill(); }, [](const QString&) { tinyDisk->free(); }},
    // A record is cut short at the limit: the rest of it must follow later.
    {"the file may grow no further", "the file has reached the largest size allowed (error 27).",
     "The log will catch up as soon as the file can be written again.", false,
     [](const QString&) { return std::string(); },
     [](const QString& logPath) {
         sizeLimit = std::make_unique<FileSizeLimit>(fileBytes(logPath).size() + 10);
     },
     [](const QString&) { sizeLimit.reset(); }},
    {"the log is swapped for /dev/full", FullDisk, CatchUpWithSpace, true,
     [](const QString&) { return std::string(); },
     [](const QString& logPath) {
         QFile::remove(logPath);
         QFile::link(QStringLiteral("/dev/full"), logPath);
     },
     [](const QString& logPath) { QFile::remove(logPath); }},
};

struct LogFaultTest : ::testing::TestWithParam<Fault> {
    QTemporaryDir dir;
    Undisturbed undisturbed{MostRecords};
    QString path() const { return dir.filePath(QStringLiteral("test.txt")); }
    void TearDown() override {
        sizeLimit.reset();
        tinyDisk.reset();
    }
};

} // namespace

TEST_P(LogFaultTest, TheLogCatchesUpByteForByteOnceTheFaultIsMended) {
    const Fault& fault = GetParam();
    if (const std::string whyNot = fault.prepare(dir.path()); !whyNot.empty())
        GTEST_SKIP() << whyNot;
    const std::string message = "The log " + path().toStdString() +
                                " cannot be written: " + fault.cause + " " + fault.effect;

    RunLog log;
    log.open(path());
    int next = 0;
    // Writes records until one fails; the failure's message, or "" if none did.
    const auto writeUntilAFailure = [&] {
        std::string error;
        while (error.empty() && next < MostRecords - 10)
            error = errorOf([&] { writeRecord(log, next++); });
        return error;
    };
    for (; next < 10; ++next)
        writeRecord(log, next);

    fault.start(path());
    EXPECT_EQ(writeUntilAFailure(), message);
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(errorOf([&] { writeRecord(log, next++); }), "") << "reported once";
    const std::string during = fileBytes(path());
    EXPECT_NE(during, undisturbed.first(next)) << "the fault is real";
    if (during != "<not a regular file>") {
        EXPECT_EQ(undisturbed.first(next).substr(0, during.size()), during);
    }
    EXPECT_GT(log.unwrittenRecords(), 5);

    fault.mend(path());
    EXPECT_EQ(errorOf([&] { writeRecord(log, next++); }), "");
    EXPECT_EQ(fileBytes(path()), undisturbed.first(next)) << "the backlog went out first, in order";
    EXPECT_EQ(log.unwrittenRecords(), 0);

    // A success in between: the next failure is news again. The close makes a
    // last attempt and then says how many records never reached the file.
    fault.start(path());
    EXPECT_EQ(writeUntilAFailure(), message);
    const int failedAt = next - 1;
    writeRecord(log, next++);
    writeRecord(log, next++);
    // A new file at the path holds none of the run: all of it waits.
    const int unwritten = fault.newFile ? next : next - failedAt;
    EXPECT_EQ(log.unwrittenRecords(), unwritten);
    EXPECT_EQ(errorOf([&] { log.close(); }),
              std::to_string(unwritten) + " records of this run could not be written to the log " +
                  path().toStdString() + ": " + fault.cause + " They are lost.");
}

INSTANTIATE_TEST_SUITE_P(Faults, LogFaultTest, ::testing::ValuesIn(faults),
                         [](const auto& row) { return testNameOf(row.param.name); });
TEST(LogFileGone, ALogDeletedOrReplacedUnderTheProgramComesBackWhole) {
    const Undisturbed undisturbed(20);
    struct Row {
        const char* name;
        const char* folder; // the log's folder in the test's own
        std::function<void(const QString& folder, const QString& logPath)> spoil;
        std::function<void(const QString& folder)> mend; // nullptr: nothing to mend
        std::string tail; // the message the spoiled log meets, after its path; "" for none
    };
    const Row rows[] = {
        {"deleted", "a", [](const QString&, const QString& log) { QFile::remove(log); }, nullptr,
         ""},
        {"renamed away and another file put there", "b",
         [](const QString&, const QString& log) {
             QFile::rename(log, log + QStringLiteral(".old"));
             QFile other(log);
             other.open(QIODevice::WriteOnly);
             other.write("someone else's notes\n");
         },
         nullptr, ""},
        {"its folder deleted for a while", "c",
         [](const QString& folder, const QString&) { QDir(folder).removeRecursively(); },
         [](const QString& folder) { QDir().mkpath(folder); },
         " cannot be written: its folder does not exist (error 2). The log will catch up as soon "
         "as the file can be written again."},
        // Without a reader, a re-open that waits for one would stall the beat for good.
        {"a pipe put in its place for a while", "d",
         [](const QString&, const QString& log) {
             QFile::remove(log);
             ::mkfifo(QFile::encodeName(log).constData(), 0666);
         },
         [](const QString& folder) { QFile::remove(folder + QStringLiteral("/test.txt")); },
         " cannot be written: it is a pipe, a socket or a device, not a file. The log will catch "
         "up as soon as the file can be written again."},
    };
    QTemporaryDir dir;
    // A re-open that hangs on the pipe ends the test, rather than stalling the whole run.
    ::alarm(30);
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const QString folder = dir.filePath(QString::fromLatin1(row.folder));
        QDir().mkpath(folder);
        const QString path = folder + QStringLiteral("/test.txt");
        RunLog log;
        log.open(path);
        int next = 0;
        for (; next < 8; ++next)
            writeRecord(log, next);
        row.spoil(folder, path);
        if (row.mend) {
            EXPECT_EQ(errorOf([&] { writeRecord(log, next++); }),
                      "The log " + path.toStdString() + row.tail);
            EXPECT_EQ(errorOf([&] { writeRecord(log, next++); }), "") << "reported once";
            row.mend(folder);
        }
        EXPECT_EQ(errorOf([&] { writeRecord(log, next++); }), "");
        EXPECT_EQ(fileBytes(path), undisturbed.first(next));
        EXPECT_EQ(errorOf([&] { log.close(); }), "");
        EXPECT_EQ(fileBytes(path), undisturbed.first(next));
    }
    EXPECT_EQ(fileBytes(dir.filePath(QStringLiteral("b/test.txt.old"))), undisturbed.first(8))
        << "the file renamed away is left as it was";
    ::alarm(0);
}

TEST(LogClose, TheCloseMakesALastAttemptAtWhatWaits) {
    const Undisturbed undisturbed(2);
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("test.txt"));
    ASSERT_TRUE(QFile::link(QStringLiteral("/dev/full"), path));
    RunLog log;
    log.open(path);
    EXPECT_NE(errorOf([&] { writeRecord(log, 0); }), "");
    writeRecord(log, 1);
    QFile::remove(path); // room again, but no record comes before the close
    EXPECT_EQ(errorOf([&] { log.close(); }), "");
    EXPECT_EQ(fileBytes(path), undisturbed.first(2));
}
