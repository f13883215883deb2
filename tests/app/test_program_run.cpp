// SPDX-License-Identifier: GPL-3.0-or-later
// Runs the real program, as a user would start it, and reads what it leaves.
#include "ChildProcess.h"
#include "DiskFaults.h"
#include "FileNames.h"
#include "LogFiles.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QElapsedTimer>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <string>
#include <thread>

#include <sys/stat.h>

namespace {

using namespace std::chrono_literals;

// The program at `program` (bytes), started from another folder on the
// offscreen platform. The shell changes folder and starts it, so its name
// reaches the kernel byte for byte.
class Program {
public:
    // launcher: a command that starts the shell, e.g. prlimit with its options.
    Program(const QByteArray& program, const QString& workingFolder,
            std::vector<std::string> environment = {}, std::vector<std::string> launcher = {})
        : m_child(
              withLauncher(std::move(launcher),
                           {"/bin/sh", "-c", "cd \"$1\" && exec \"$2\"", "sh",
                            QFile::encodeName(workingFolder).toStdString(), program.toStdString()}),
              ChildProcess::Output::Discard, withOffscreen(std::move(environment))) {}

    bool running() { return m_child.running(); }
    // Waits while it runs until the file at logPath holds `expected`.
    bool waitForLog(const QString& logPath, const std::string& expected) {
        QElapsedTimer waited;
        waited.start();
        while (fileBytes(logPath) != expected && running() && waited.elapsed() < 60000)
            std::this_thread::sleep_for(25ms);
        return fileBytes(logPath) == expected;
    }

private:
    static std::vector<std::string> withLauncher(std::vector<std::string> launcher,
                                                 const std::vector<std::string>& command) {
        launcher.insert(launcher.end(), command.begin(), command.end());
        return launcher;
    }
    static std::vector<std::string> withOffscreen(std::vector<std::string> environment) {
        environment.push_back("QT_QPA_PLATFORM=offscreen");
        return environment;
    }
    ChildProcess m_child;
};

const std::string StartupRecords = headerFor(1000000000) + Marker;

// Puts bytes into a file named by bytes.
void writeFile(const QByteArray& name, const QByteArray& bytes, mode_t mode = 0644) {
    const int fd = ::open(name.constData(), O_WRONLY | O_CREAT | O_TRUNC, mode);
    ASSERT_GE(fd, 0) << name.toStdString();
    ASSERT_EQ(::write(fd, bytes.constData(), static_cast<std::size_t>(bytes.size())), bytes.size());
    ::close(fd);
}

QByteArray builtProgram() {
    QFile built(QStringLiteral(BEEPTEST_EXECUTABLE));
    return built.open(QIODevice::ReadOnly) ? built.readAll() : QByteArray();
}

} // namespace

// Records reach the file as they are written, so the start-up's are there while
// the program still runs; it is then ended, not closed.
TEST(ProgramRun, WritesAFreshLogBesideTheExecutableWhateverTheWorkingDirectory) {
    struct Row {
        const char* name;
        QByteArray folder; // under the temporary folder
    };
    const Row rows[] = {
        {"a plain folder", "beep test"},
        // Byte 0xE4, an a-umlaut in Latin-1, is not UTF-8.
        {"a folder name that is not UTF-8", "Pr\xe4sentation"},
    };
    const QByteArray image = builtProgram();
    ASSERT_FALSE(image.isEmpty());
    QTemporaryDir parent;
    QTemporaryDir workingFolder;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // The program alone in its folder, with a log from an earlier run.
        const QByteArray folder = QFile::encodeName(parent.path()) + "/" + row.folder;
        ASSERT_EQ(::mkdir(folder.constData(), 0755), 0);
        writeFile(folder + "/beeptest", image, 0755);
        const QByteArray earlier =
            QByteArray::fromStdString(StartupRecords) + "Stage 1   Interval 9.0\r\n";
        writeFile(folder + "/test.txt", earlier);
        const QString logPath = decodeFileName(folder + "/test.txt");
        QTemporaryDir data;

        Program program(folder + "/beeptest", workingFolder.path(),
                        {"XDG_DATA_HOME=" + QFile::encodeName(data.path()).toStdString()});
        EXPECT_TRUE(program.waitForLog(logPath, StartupRecords)) << fileBytes(logPath);
        EXPECT_TRUE(program.running());
        const QDir kept(data.filePath(QStringLiteral("Beep Test/logs")));
        ASSERT_EQ(kept.entryList(QDir::Files).size(), 1) << "the earlier run is kept";
        EXPECT_EQ(fileBytes(kept.filePath(kept.entryList(QDir::Files).front())),
                  earlier.toStdString());
        EXPECT_TRUE(QDir(workingFolder.path()).isEmpty())
            << "nothing is written where it was started";
        EXPECT_FALSE(QFileInfo::exists(QStringLiteral("/test.txt")));
        // QTemporaryDir could not name a folder that is not UTF-8.
        ::unlink((folder + "/test.txt").constData());
        ::unlink((folder + "/beeptest").constData());
        ::rmdir(folder.constData());
    }
}

TEST(ProgramRun, ASecondCopyRunsWithoutTouchingTheFirstCopysLog) {
    QTemporaryDir folder;
    QTemporaryDir workingFolder;
    const QByteArray program = QFile::encodeName(folder.filePath(QStringLiteral("beeptest")));
    writeFile(program, builtProgram(), 0755);
    const QString logPath = folder.filePath(QStringLiteral("test.txt"));

    Program first(program, workingFolder.path());
    ASSERT_TRUE(first.waitForLog(logPath, StartupRecords));
    Program second(program, workingFolder.path());
    // Long enough for its start-up, which runs half a second after it shows.
    std::this_thread::sleep_for(3s);
    EXPECT_TRUE(second.running()) << "the second copy still runs";
    EXPECT_TRUE(first.running());
    EXPECT_EQ(fileBytes(logPath), StartupRecords);
}

TEST(ProgramRun, AReadOnlyProgramFolderLogsToTheUsersDataFolder) {
    QTemporaryDir stick;
    QTemporaryDir data;
    QTemporaryDir workingFolder;
    TinyDisk disk(stick.path(), 512 * 1024);
    if (!disk.mounted())
        GTEST_SKIP() << "no read-only disk: " << disk.whyNot();
    const QByteArray program = QFile::encodeName(stick.filePath(QStringLiteral("beeptest")));
    writeFile(program, builtProgram(), 0755);
    ASSERT_TRUE(disk.makeReadOnly());

    Program run(program, workingFolder.path(),
                {"XDG_DATA_HOME=" + QFile::encodeName(data.path()).toStdString()});
    EXPECT_TRUE(
        run.waitForLog(data.filePath(QStringLiteral("Beep Test/test.txt")), StartupRecords));
    EXPECT_TRUE(run.running());
}

// Under a file size limit the kernel sends SIGXFSZ at the first write past it,
// which would end the program. It goes on instead, the write fails with EFBIG
// and the user is told; a log that cannot be kept for the limit stays whole.
TEST(ProgramRun, AFileSizeLimitFailsTheWriteWithoutEndingTheProgram) {
    if (QStandardPaths::findExecutable(QStringLiteral("prlimit")).isEmpty())
        GTEST_SKIP() << "no prlimit";
    const std::string earlier = StartupRecords + "Stage 1   Interval 9.0\r\n" +
                                "  9.00293221624536E+0000 1 887\r\n" + "Stage 1   Interval 9.0\r\n";
    struct Row {
        const char* name;
        std::size_t limit;
        std::string before; // the log an earlier run left, "" for none
        std::string after;  // the log once the program has started
    };
    const Row rows[] = {
        {"the header cut at the limit", 60, "", StartupRecords.substr(0, 60)},
        {"an earlier run too large to keep", 150, earlier, earlier},
    };
    const QByteArray image = builtProgram();
    ASSERT_FALSE(image.isEmpty());
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        ASSERT_GT((row.before.empty() ? StartupRecords : row.before).size(), row.limit)
            << "the limit is met";
        QTemporaryDir folder;
        QTemporaryDir data;
        QTemporaryDir workingFolder;
        const QByteArray program = QFile::encodeName(folder.filePath(QStringLiteral("beeptest")));
        writeFile(program, image, 0755);
        const QString logPath = folder.filePath(QStringLiteral("test.txt"));
        if (!row.before.empty())
            writeFile(QFile::encodeName(logPath), QByteArray::fromStdString(row.before));

        Program run(program, workingFolder.path(),
                    {"XDG_DATA_HOME=" + QFile::encodeName(data.path()).toStdString()},
                    {"prlimit", "--fsize=" + std::to_string(row.limit), "--"});
        EXPECT_TRUE(run.waitForLog(logPath, row.after)) << fileBytes(logPath);
        // The start-up has run once the header is cut, or once it has made the
        // kept logs' folder for the earlier run.
        const QString kept = data.filePath(QStringLiteral("Beep Test/logs"));
        QElapsedTimer waited;
        waited.start();
        while (!row.before.empty() && !QFileInfo::exists(kept) && run.running() &&
               waited.elapsed() < 60000)
            std::this_thread::sleep_for(25ms);
        std::this_thread::sleep_for(1s);
        EXPECT_TRUE(run.running()) << "the limit did not end the program";
        EXPECT_EQ(fileBytes(logPath), row.after);
        EXPECT_TRUE(QDir(kept).entryList(QDir::Files).isEmpty()) << "no part of a kept log";
    }
}
