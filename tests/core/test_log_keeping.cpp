// SPDX-License-Identifier: GPL-3.0-or-later
// The last run's tests kept before a new run empties the log: the copy, its
// name, and a failed copy that leaves the old log as it was.
#include "DiskFaults.h"
#include "FileNames.h"
#include "LogFiles.h"
#include "LogKeeping.h"
#include "RunLog.h"
#include "Unprivileged.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QTemporaryDir>

#include <ctime>
#include <functional>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

const std::string StageOne = "Stage 1   Interval 9.0\r\n";
const std::string HeaderOnly = headerFor(3579545) + Marker;
// A start, a shuttle and a stop.
const std::string OneTest = HeaderOnly + StageOne + "  9.00293221624536E+0000 1 887\r\n" + StageOne;

// 15 December 2026, 18:20:03 on this machine's clock.
std::time_t runTime() {
    std::tm local{};
    local.tm_year = 2026 - 1900;
    local.tm_mon = 11;
    local.tm_mday = 15;
    local.tm_hour = 18;
    local.tm_min = 20;
    local.tm_sec = 3;
    local.tm_isdst = -1;
    return std::mktime(&local);
}
const QString RunName = QStringLiteral("test-2026-12-15T18-20-03");

// Leaves a log as a run ending at `modified` would.
void leaveLog(const QByteArray& name, const std::string& bytes, std::time_t modified = runTime()) {
    const int fd = ::open(name.constData(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
    ASSERT_GE(fd, 0) << name.toStdString();
    ASSERT_EQ(::write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    const timespec times[2] = {{modified, 0}, {modified, 0}};
    ASSERT_EQ(::futimens(fd, times), 0);
    ::close(fd);
}

QStringList keptNames(const QString& folder) {
    return QDir(folder).entryList(QDir::Files | QDir::Hidden, QDir::Name);
}

struct KeepCase {
    const char* name;
    QByteArray folder;               // the log's folder, named byte for byte
    std::vector<std::string> starts; // what the log holds at each start-up, all of one second
    QStringList kept; // the kept folder afterwards, each name with the start it keeps
    std::vector<std::size_t> keeps;
};

void PrintTo(const KeepCase& row, std::ostream* out) {
    *out << row.name;
}

const KeepCase keepCases[] = {
    {"a log with tests", "a", {OneTest}, {RunName + ".txt"}, {0}},
    {"a header-only log", "b", {HeaderOnly}, {}, {}},
    {"an empty log", "c", {""}, {}, {}},
    {"a stage line before the marker only", "d", {headerFor(3579545) + StageOne}, {}, {}},
    {"three start-ups in the same second",
     "e",
     {OneTest, OneTest + StageOne, HeaderOnly, OneTest + StageOne + StageOne},
     {RunName + "-2.txt", RunName + "-3.txt", RunName + ".txt"},
     {1, 3, 0}},
    // Byte 0xE4, an a-umlaut in Latin-1, is not UTF-8.
    {"a log in a folder not named in UTF-8", "Pr\xe4sentation", {OneTest}, {RunName + ".txt"}, {0}},
};

struct LogKeepingTest : ::testing::TestWithParam<KeepCase> {
    QTemporaryDir dir;
    QString keptFolder() const { return dir.filePath(QStringLiteral("data/Beep Test/logs")); }
};

} // namespace

TEST_P(LogKeepingTest, TheLastRunsTestsAreKeptByteForByteBeforeTheLogIsEmptied) {
    const KeepCase& row = GetParam();
    const QByteArray folder = QFile::encodeName(dir.path()) + "/" + row.folder;
    ASSERT_EQ(::mkdir(folder.constData(), 0755), 0);
    const QString path = decodeFileName(folder + "/test.txt");
    for (const std::string& before : row.starts) {
        leaveLog(encodeFileName(path), before);
        RunLog log;
        EXPECT_EQ(errorOf([&] { log.open(path, {}, keptFolder()); }), "");
        ASSERT_TRUE(log.isOpen());
        log.writeMarker();
        log.close();
        EXPECT_EQ(fileBytes(path), Marker) << "the log is emptied for the new run";
    }
    ASSERT_EQ(keptNames(keptFolder()), row.kept);
    for (qsizetype i = 0; i < row.kept.size(); ++i)
        EXPECT_EQ(fileBytes(keptFolder() + "/" + row.kept[i]),
                  row.starts[row.keeps[static_cast<std::size_t>(i)]])
            << row.kept[i].toStdString();
    ::unlink((folder + "/test.txt").constData());
    ::rmdir(folder.constData());
}

INSTANTIATE_TEST_SUITE_P(Starts, LogKeepingTest, ::testing::ValuesIn(keepCases),
                         [](const auto& row) { return testNameOf(row.param.name); });

// A log is read a piece at a time: the stage line is found wherever a piece
// ends, and however far into a long log it comes.
TEST(LogKeeping, AStageLineIsFoundWhereverItFallsInTheReading) {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("test.txt"));
    const QString kept = dir.filePath(QStringLiteral("kept"));
    constexpr std::size_t Piece = 65536;
    for (const std::size_t stageAt :
         {Piece - 8, Piece - 4, Piece - 1, Piece, Piece + 3, 3 * Piece - 6, 3 * Piece + 100}) {
        SCOPED_TRACE(stageAt);
        // Records that are no stage line, up to the CR LF that ends right before `stageAt`.
        std::string before = HeaderOnly;
        while (before.size() + 40 < stageAt)
            before += "  9.00000000000000E+0000 0 100\r\n";
        before += std::string(stageAt - before.size() - 2, 'x') + "\r\n";
        ASSERT_EQ(before.size(), stageAt);
        QDir(kept).removeRecursively();
        leaveLog(QFile::encodeName(path), before + StageOne);
        RunLog log;
        EXPECT_EQ(errorOf([&] { log.open(path, {}, kept); }), "");
        ASSERT_EQ(keptNames(kept), QStringList{RunName + ".txt"});
        EXPECT_EQ(fileBytes(kept + "/" + RunName + ".txt"), before + StageOne);
        log.close();

        // The same log without its stage line is not kept.
        QDir(kept).removeRecursively();
        leaveLog(QFile::encodeName(path), before + "Stag");
        RunLog without;
        without.open(path, {}, kept);
        EXPECT_TRUE(keptNames(kept).isEmpty());
    }
}

TEST(LogKeeping, KeptLogsAreNamedByTheRunsTimeInLocalTime) {
    EXPECT_EQ(keptLogName(runTime(), 1), RunName + ".txt");
    EXPECT_EQ(keptLogName(runTime(), 2), RunName + "-2.txt");
    EXPECT_EQ(keptLogName(runTime() + 3600 * 24 * 17 - 3, 12), "test-2027-01-01T18-20-00-12.txt");
}

namespace {

struct KeepFault {
    const char* name;
    // Spoils the kept folder, given the test's own; "" or why the fault cannot be made here.
    std::function<std::string(const QString& folder, const QString& keptFolder)> spoil;
    bool unprivileged; // the open runs as a user who may not write the fixture
    std::string cause; // the cause and its number, in the message
    bool accessDenied;
};

void PrintTo(const KeepFault& fault, std::ostream* out) {
    *out << fault.name;
}

std::unique_ptr<TinyDisk> keptDisk;
std::unique_ptr<FileSizeLimit> keptLimit;

// A log of many tests, larger than the faults below leave room for.
std::string longLog() {
    std::string log = HeaderOnly;
    while (log.size() < 200 * 1024)
        log += StageOne + "  9.00293221624536E+0000 1 887\r\n" + StageOne;
    return log;
}

const KeepFault keepFaults[] = {
    {"the data folder may not be written",
     [](const QString& folder, const QString&) {
         QDir().mkpath(folder + "/data");
         ::chmod(QFile::encodeName(folder).constData(), 0777);
         ::chmod(QFile::encodeName(folder + "/test.txt").constData(), 0666);
         ::chmod(QFile::encodeName(folder + "/data").constData(), 0555);
         return std::string();
     },
     true, "permission denied (error 13).", true},
    {"a file in the way of the kept folder",
     [](const QString&, const QString& keptFolder) {
         QDir().mkpath(QFileInfo(keptFolder).path());
         QFile file(keptFolder);
         file.open(QIODevice::WriteOnly);
         return std::string();
     },
     false, "a part of its path is not a folder (error 20).", false},
    // A copy cut short: nothing of it may stay behind.
    {"the copy may grow no further",
     [](const QString&, const QString&) {
         keptLimit = std::make_unique<FileSizeLimit>(64 * 1024);
         return std::string();
     },
     false, "the file has reached the largest size allowed (error 27).", false},
    {"the disk of the kept folder fills up",
     [](const QString&, const QString& keptFolder) {
         QDir().mkpath(keptFolder);
         keptDisk = std::make_unique<TinyDisk>(keptFolder);
         return keptDisk->mounted() ? std::string() : keptDisk->whyNot();
     },
     false, "the disk is full (error 28).", false},
};

struct KeepFaultTest : ::testing::TestWithParam<KeepFault> {
    QTemporaryDir dir;
    void TearDown() override {
        keptLimit.reset();
        keptDisk.reset();
    }
};

} // namespace

TEST_P(KeepFaultTest, AFailedCopyLeavesTheLogAsItWasAndThisRunUnlogged) {
    const KeepFault& fault = GetParam();
    const QString path = dir.filePath(QStringLiteral("test.txt"));
    const QString keptFolder = dir.filePath(QStringLiteral("data/Beep Test/logs"));
    const std::string before = longLog();
    leaveLog(QFile::encodeName(path), before);
    if (const std::string whyNot = fault.spoil(dir.path(), keptFolder); !whyNot.empty())
        GTEST_SKIP() << whyNot;

    const auto attempt = [&] {
        RunLog log;
        std::string error = errorOf([&] { log.open(path, {}, keptFolder); });
        if (log.isOpen())
            error += "<opened>";
        // Nothing more is said, and nothing is written.
        error += errorOf([&] {
            log.writeMarker();
            log.writeStageLine(1, 9.0f);
            log.close();
        });
        return error;
    };
    const std::string message = fault.unprivileged ? asUnprivilegedUser(attempt) : attempt();
    keptLimit.reset();
    EXPECT_EQ(message, std::string(fault.accessDenied ? "File access denied. " : "") + "The log " +
                           path.toStdString() +
                           " holds tests of an earlier run that cannot be kept in " +
                           keptFolder.toStdString() + ": " + fault.cause +
                           " The log is left as it was, and this test will not be logged.");
    EXPECT_EQ(fileBytes(path), before) << "not a byte of the old log is lost";
    struct stat status {};
    ASSERT_EQ(::stat(QFile::encodeName(path).constData(), &status), 0);
    EXPECT_EQ(status.st_mtime, runTime()) << "not even touched";
    if (QFileInfo(keptFolder).isDir()) {
        EXPECT_TRUE(keptNames(keptFolder).isEmpty()) << "no half copy is left";
    }
}

INSTANTIATE_TEST_SUITE_P(Faults, KeepFaultTest, ::testing::ValuesIn(keepFaults),
                         [](const auto& row) { return testNameOf(row.param.name); });

// The keeping waits for the lock: a second copy started beside a running one
// neither keeps that copy's log nor empties it.
TEST(LogKeeping, ASecondCopyNeitherKeepsNorEmptiesTheRunningCopysLog) {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("test.txt"));
    const QString kept = dir.filePath(QStringLiteral("kept"));
    leaveLog(QFile::encodeName(path), OneTest);
    RunLog first;
    first.open(path, {}, kept);
    first.writeMarker();
    first.writeStageLine(1, 9.0f);
    ASSERT_EQ(keptNames(kept).size(), 1);

    RunLog second;
    EXPECT_NE(errorOf([&] { second.open(path, {}, kept); }), "");
    EXPECT_FALSE(second.isOpen());
    EXPECT_EQ(keptNames(kept).size(), 1) << "the running copy's log is not kept";
    EXPECT_EQ(fileBytes(path), Marker + StageOne) << "nor emptied";
}

// Whichever folder the log is in: a program folder that may not be written
// sends it to the data folder, and the run logged there is kept as well.
TEST(LogKeeping, ALogInTheDataFolderIsKeptToo) {
    QTemporaryDir dir;
    ASSERT_EQ(::chmod(QFile::encodeName(dir.path()).constData(), 0777), 0);
    const QString locked = dir.filePath(QStringLiteral("locked"));
    const QString data = dir.filePath(QStringLiteral("data"));
    const QString kept = dir.filePath(QStringLiteral("kept"));
    ASSERT_TRUE(QDir().mkpath(locked));
    ASSERT_TRUE(QDir().mkpath(data));
    ASSERT_EQ(::chmod(QFile::encodeName(locked).constData(), 0555), 0);
    ASSERT_EQ(::chmod(QFile::encodeName(data).constData(), 0777), 0);
    leaveLog(QFile::encodeName(data + "/test.txt"), OneTest);
    ASSERT_EQ(::chmod(QFile::encodeName(data + "/test.txt").constData(), 0666), 0);

    EXPECT_EQ(asUnprivilegedUser([&] {
                  RunLog log;
                  const std::string error =
                      errorOf([&] { log.open(locked + "/test.txt", data, kept); });
                  return error + "|" + log.path().toStdString();
              }),
              "|" + (data + "/test.txt").toStdString());
    ASSERT_EQ(keptNames(kept), QStringList{RunName + ".txt"});
    EXPECT_EQ(fileBytes(kept + "/" + RunName + ".txt"), OneTest);
    EXPECT_EQ(fileBytes(data + "/test.txt"), "");
}
