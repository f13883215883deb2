// Runs the real program, as a user would start it, and reads what it leaves.
#include "LogFiles.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QElapsedTimer>
#include <QProcess>
#include <QTemporaryDir>

TEST(ProgramRun, WritesAFreshLogBesideTheExecutableWhateverTheWorkingDirectory) {
    // The program alone in its folder, started from a different one.
    QTemporaryDir programFolder;
    QTemporaryDir workingFolder;
    const QString program = programFolder.filePath(QStringLiteral("beeptest"));
    ASSERT_TRUE(QFile::copy(QStringLiteral(BEEPTEST_EXECUTABLE), program));
    const QString logPath = programFolder.filePath(QStringLiteral("test.txt"));
    {
        QFile earlierRun(logPath);
        ASSERT_TRUE(earlierRun.open(QIODevice::WriteOnly));
        earlierRun.write(QByteArray::fromStdString(headerFor(3579545) + Marker) +
                         "Stage 1   Interval 9.0\r\n"
                         "  9.00293221624536E+0000 1 887\r\n");
    }

    QProcess process;
    process.setWorkingDirectory(workingFolder.path());
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    process.setProcessEnvironment(environment);
    process.start(program, {});
    ASSERT_TRUE(process.waitForStarted(10000)) << process.errorString().toStdString();

    // Records reach the file as they are written, so the start-up's are there
    // while the program still runs; it is then killed, not closed.
    const std::string expected = headerFor(1000000000) + Marker;
    QElapsedTimer waited;
    waited.start();
    while (fileBytes(logPath) != expected && process.state() == QProcess::Running &&
           waited.elapsed() < 60000)
        process.waitForFinished(25);
    const bool stillRunning = process.state() == QProcess::Running;
    process.terminate();
    if (!process.waitForFinished(10000)) {
        process.kill();
        process.waitForFinished(10000);
    }

    EXPECT_TRUE(stillRunning) << process.readAllStandardError().toStdString();
    EXPECT_EQ(fileBytes(logPath), expected);
    EXPECT_TRUE(QDir(workingFolder.path()).isEmpty()) << "nothing is written where it was started";
}
