// SPDX-License-Identifier: GPL-3.0-or-later
// The log read back: tests, stages and figures against what the schedule says,
// for a whole test run in virtual time and for hand-made logs; and every kind
// of bad log refused with a message that names the file.
#include "ControlFixture.h"
#include "ReportFixtures.h"
#include "RunLogReader.h"
#include "TimingAnalysis.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>

using namespace fixtures;

namespace {

QJsonObject jsonOf(const CommandResult& result) {
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(result.out.toUtf8(), &error);
    EXPECT_EQ(error.error, QJsonParseError::NoError) << result.out.toStdString();
    return document.object();
}

} // namespace

// The real window on virtual time runs a whole test: 1200 s, stages 1 to 20.
struct WholeTestLog : ControlFixture {};

TEST_F(WholeTestLog, FiguresMatchTheScheduleWorkedOutIndependently) {
    startStop();
    runMs(1'200'000 + 5'000);
    const QString path = dir.filePath(QStringLiteral("test.txt"));
    const std::vector<ScheduledShuttle> expected = wholeTest();
    ASSERT_EQ(expected.size(), 211U); // 7 + 7 + 8 + ... + 13

    const RunLogContents log = readRunLog(path);
    ASSERT_EQ(log.tests.size(), 1U);
    const LoggedTest& test = log.tests[0];
    EXPECT_EQ(test.end, LoggedTest::End::Completed);
    EXPECT_EQ(test.startRecord, 3);
    // header, marker, the start's stage line, 211 shuttles, 20 minute ticks.
    EXPECT_EQ(test.endRecord, 2 + 1 + 211 + 20);
    ASSERT_EQ(test.shuttles.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(test.shuttles[i].stage, expected[i].stage);
        EXPECT_EQ(test.shuttles[i].inStage, expected[i].inStage);
        const std::int64_t startMs = i == 0 ? 0 : expected[i - 1].endMs;
        EXPECT_NEAR(static_cast<double>(test.shuttles[i].startSeconds),
                    static_cast<double>(startMs) / 1000.0, 1e-9);
    }

    const CommandResult result = runCommand({path, QStringLiteral("--json")});
    EXPECT_EQ(result.status, 0) << result.err.toStdString();
    const QJsonObject figures = jsonOf(result)[QStringLiteral("tests")].toArray()[0].toObject();
    EXPECT_EQ(figures[QStringLiteral("shuttles")].toInt(), 211);
    EXPECT_NEAR(figures[QStringLiteral("duration_s")].toDouble(),
                static_cast<double>(expected.back().endMs) / 1000.0, 1e-6);
    EXPECT_NEAR(figures[QStringLiteral("drift_ms")].toDouble(), 0.0, 1e-6);
    EXPECT_EQ(figures[QStringLiteral("ended")].toString(), QStringLiteral("completed"));
    EXPECT_TRUE(figures[QStringLiteral("pass")].toBool());
    const QJsonArray stages = figures[QStringLiteral("stages")].toArray();
    ASSERT_EQ(stages.size(), 20);
    for (int stage = 1; stage <= 20; ++stage) {
        SCOPED_TRACE(stage);
        const QJsonObject row = stages[stage - 1].toObject();
        int count = 0;
        for (const ScheduledShuttle& shuttle : expected)
            count += shuttle.stage == stage ? 1 : 0;
        EXPECT_EQ(row[QStringLiteral("stage")].toInt(), stage);
        EXPECT_EQ(row[QStringLiteral("shuttles")].toInt(), count);
        EXPECT_NEAR(row[QStringLiteral("interval_s")].toDouble(), ScheduleMs[stage] / 1000.0, 1e-9);
        // 20 m in the stage's shuttle time, in km/h.
        EXPECT_NEAR(row[QStringLiteral("speed_kmh")].toDouble(),
                    0.020 / (ScheduleMs[stage] / 3'600'000.0), 1e-9);
        EXPECT_NEAR(row[QStringLiteral("mean_length_s")].toDouble(), ScheduleMs[stage] / 1000.0,
                    1e-9);
    }
}

// Two tests: the first stopped in stage 1; the second crosses into stage 2 (the
// shuttle after the stage line is still stage 1's) and is cut off by the end of
// the log. Shuttle lines between them come from timers left running.
TEST(RunLogReader, TestsStagesAndErrorsOfAHandMadeLog) {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("test.txt"));
    writeFile(path, logStart() + stageLine(1, "9.0") + shuttleLine(9.0004L, 1, 887) +
                        shuttleLine(8.9992L, 0, 113) + stageLine(1, "9.0") +
                        shuttleLine(9.0L) + // free-running, outside a test
                        stageLine(1, "9.0") + shuttleLine(9.0002L) + stageLine(2, "8.5") +
                        shuttleLine(9.0001L) + shuttleLine(8.5025L) + shuttleLine(8.4995L));

    const RunLogContents log = readRunLog(path);
    EXPECT_EQ(log.shuttlesOutsideTests, 1);
    ASSERT_EQ(log.tests.size(), 2U);
    EXPECT_EQ(log.tests[0].end, LoggedTest::End::Stopped);
    EXPECT_EQ(log.tests[0].startRecord, 3);
    EXPECT_EQ(log.tests[0].endRecord, 6);
    EXPECT_EQ(log.tests[1].end, LoggedTest::End::EndOfLog);
    EXPECT_EQ(log.tests[1].startRecord, 8);
    EXPECT_EQ(log.tests[1].endRecord, 13);

    const TestFigures second = analyseTest(log.tests[1], 1.0);
    ASSERT_EQ(second.stages.size(), 2U);
    EXPECT_EQ(second.stages[0].shuttles, 2);
    EXPECT_NEAR(static_cast<double>(second.stages[0].worstErrorMs), 0.2, 1e-9);
    EXPECT_EQ(second.stages[1].shuttles, 2);
    EXPECT_NEAR(static_cast<double>(second.stages[1].meanSeconds), 8.501, 1e-12);
    EXPECT_NEAR(static_cast<double>(second.stages[1].worstErrorMs), 2.5, 1e-9);
    EXPECT_NEAR(static_cast<double>(second.driftMs), 0.2 + 0.1 + 2.5 - 0.5, 1e-9);
    EXPECT_NEAR(static_cast<double>(second.durationSeconds), 9.0002 + 9.0001 + 8.5025 + 8.4995,
                1e-12);
    EXPECT_EQ(second.outsideTolerance, 1);
    EXPECT_FALSE(second.withinTolerance);
    EXPECT_TRUE(analyseTest(log.tests[1], 2.5).withinTolerance);

    // The text: the stage table's rows and the verdicts, the second failing.
    const CommandResult result = runCommand({path});
    EXPECT_EQ(result.status, 3);
    EXPECT_TRUE(result.out.contains(QStringLiteral("Test 1: STOPPED at stage 1, shuttle 2\n")));
    EXPECT_TRUE(result.out.contains(QStringLiteral("Test 2: STOPPED at stage 2, shuttle 2 (the log "
                                                   "ends there: the program was closed during "
                                                   "the test)\n")));
    // Stage 2: 20 m in 8.5 s is 8.47 km/h.
    EXPECT_TRUE(result.out.contains(QStringLiteral(
        "\n      2           8.5       8.500 s         2         8.501000 s    +2.500 ms\n")))
        << result.out.toStdString();
    EXPECT_TRUE(result.out.contains(QStringLiteral("PASS: all 2 shuttles within 1.000 ms")));
    // 2.5 ms at 20 m / 8.5 s is 5.88 mm; the shuttle ends 9.0002 + 9.0001 +
    // 8.5025 s into the test.
    EXPECT_TRUE(result.out.contains(QStringLiteral(
        "  FAIL: 1 of 4 shuttles off the schedule by more than 1.000 ms\n  Worst error +2.500 "
        "ms = 5.88 mm at 8.5 km/h: stage 2, shuttle 1, 26.503 s into the test\n")))
        << result.out.toStdString();
    EXPECT_FALSE(result.out.contains(QStringLiteral("record")));
    const CommandResult verbose = runCommand({path, QStringLiteral("--verbose")});
    EXPECT_TRUE(verbose.out.contains(QStringLiteral("26.503 s into the test (record 12)\n")));
    EXPECT_TRUE(verbose.out.contains(QStringLiteral("Test 2: STOPPED at stage 2, shuttle 2 (the "
                                                    "log ends there: the program was closed "
                                                    "during the test)\n  Records 8 to 13 of the "
                                                    "log\n")));
    // Within 2.5 ms the timing passes, but the second test left stage 1 after
    // two shuttles, which no undisturbed test does.
    EXPECT_EQ(runCommand({path, QStringLiteral("--tolerance"), QStringLiteral("2.5")}).status, 4);
}

// Bad logs: each one refused with the file's name and the problem, no report.
TEST(RunLogReader, BadLogsAreRefusedWithAMessage) {
    QTemporaryDir dir;
    const auto file = [&](const char* name) { return dir.filePath(QString::fromLatin1(name)); };
    writeFile(file("empty.txt"), "");
    writeFile(file("garbage.txt"), std::string("\x7f"
                                               "ELF\x02\x01\x01\0\0\0binary",
                                               17));
    writeFile(file("text.txt"), "Dear coach,\r\nthe results are attached.\r\n");
    writeFile(file("no-test.txt"), logStart());
    writeFile(file("no-marker.txt"), headerFor(1'000'000'000));
    writeFile(file("bad-header.txt"), "\n\r\n\rPrecision Timer OK MAYBE\r\nTEK I/O\r\n");
    writeFile(file("bad-record.txt"), logStart() + stageLine(1, "9.0") + "  9.0 seconds\r\n");
    {
        QFile huge(file("huge.txt")); // sparse: 100 MB of zeros without the disk space
        ASSERT_TRUE(huge.open(QIODevice::WriteOnly));
        ASSERT_TRUE(huge.resize(100'000'000));
    }
    struct Row {
        const char* name;
        const char* problem;
    };
    const Row rows[] = {
        {"missing.txt", "no such file"},
        {"empty.txt", "is empty"},
        {"garbage.txt", "does not begin with the header record"},
        {"text.txt", "does not begin with the header record but with \"Dear coach,\""},
        {"no-test.txt", "holds no test"},
        {"no-marker.txt", "the start-up never finished"},
        {"bad-header.txt", "the header record is damaged"},
        {"bad-record.txt",
         "record 4 is neither a stage line nor a shuttle line: \"  9.0 seconds\""},
        {"huge.txt", "is 100.0 MB, larger than any run log"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const CommandResult result = runCommand({file(row.name)});
        EXPECT_EQ(result.status, 1);
        EXPECT_TRUE(result.out.isEmpty());
        EXPECT_TRUE(result.err.startsWith(QStringLiteral("beeptest-report: ") + file(row.name) +
                                          QStringLiteral(": ")))
            << result.err.toStdString();
        EXPECT_TRUE(result.err.contains(QString::fromLatin1(row.problem)))
            << result.err.toStdString();
    }
}

// A log cut off in the middle of a record (a crash, a copy made while the
// program wrote): the complete records are reported, the cut one is named, and
// the status says the input was not whole.
TEST(RunLogReader, ATruncatedLastRecordIsNamedAndTheRestReported) {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("test.txt"));
    const std::string whole = shuttleLine(9.0003L, 1, 887);
    writeFile(path, logStart() + stageLine(1, "9.0") + shuttleLine(9.0001L) +
                        whole.substr(0, whole.size() - 8));
    const CommandResult result = runCommand({path});
    EXPECT_EQ(result.status, 1);
    EXPECT_TRUE(
        result.err.contains(path + QStringLiteral(": the last record (record 5) is cut short")))
        << result.err.toStdString();
    EXPECT_TRUE(result.out.contains(QStringLiteral("Shuttles: 1; the last beep 9.000 s into")))
        << result.out.toStdString();
}

// Without a LOG the program looks beside itself, then in the data folder.
TEST(RunLogReader, TheDefaultLogIsBesideTheProgramThenInTheDataFolder) {
    QTemporaryDir programFolder, dataHome;
    const QByteArray savedDataHome = qgetenv("XDG_DATA_HOME");
    qputenv("XDG_DATA_HOME", QFile::encodeName(dataHome.path()));
    const std::string log = logStart() + stageLine(1, "9.0") + shuttleLine(9.0L);

    CommandResult result = runCommand({}, programFolder.path());
    EXPECT_EQ(result.status, 1);
    EXPECT_TRUE(result.err.contains(programFolder.filePath(QStringLiteral("test.txt"))));
    EXPECT_TRUE(result.err.contains(dataHome.filePath(QStringLiteral("Beep Test/test.txt"))));

    ASSERT_TRUE(QDir(dataHome.path()).mkpath(QStringLiteral("Beep Test")));
    writeFile(dataHome.filePath(QStringLiteral("Beep Test/test.txt")), log);
    result = runCommand({}, programFolder.path());
    EXPECT_EQ(result.status, 0) << result.err.toStdString();
    EXPECT_TRUE(result.out.contains(dataHome.filePath(QStringLiteral("Beep Test/test.txt"))));

    writeFile(programFolder.filePath(QStringLiteral("test.txt")), log);
    result = runCommand({}, programFolder.path());
    EXPECT_TRUE(result.out.contains(QStringLiteral("\nLog file: ") +
                                    programFolder.filePath(QStringLiteral("test.txt")) +
                                    QLatin1Char('\n')));
    if (savedDataHome.isNull())
        qunsetenv("XDG_DATA_HOME");
    else
        qputenv("XDG_DATA_HOME", savedDataHome);
}

// The real program's log of a whole test, run under X to its end: stages and
// shuttles where the schedule puts them, and the figures as the lines add up.
TEST(RunLogReader, ARealWholeTestAddsUpAsTheScheduleSays) {
    const QString path = QStringLiteral(REPORT_DATA "/whole-run.txt");
    const std::vector<ScheduledShuttle> expected = wholeTest();
    std::vector<long double> logged;
    const QStringList lines =
        QString::fromStdString(fileBytes(path)).split(QStringLiteral("\r\n"), Qt::SkipEmptyParts);
    for (const QString& line : lines)
        if (line.startsWith(QStringLiteral("  ")))
            logged.push_back(
                std::stold(line.trimmed().split(QLatin1Char(' ')).front().toStdString()));
    ASSERT_EQ(logged.size(), expected.size());
    EXPECT_EQ(lines.back(), QStringLiteral("Stage 21   Interval 0.0"));

    long double driftMs = 0, durationSeconds = 0;
    for (std::size_t i = 0; i < expected.size(); ++i) {
        driftMs +=
            (logged[i] - ScheduleMs[static_cast<std::size_t>(expected[i].stage)] / 1000.0L) * 1000;
        durationSeconds += logged[i];
    }
    const CommandResult result = runCommand({path, QStringLiteral("--json")});
    const QJsonObject figures = jsonOf(result)[QStringLiteral("tests")].toArray()[0].toObject();
    EXPECT_EQ(figures[QStringLiteral("shuttles")].toInt(), 211);
    EXPECT_EQ(figures[QStringLiteral("ended")].toString(), QStringLiteral("completed"));
    EXPECT_NEAR(figures[QStringLiteral("drift_ms")].toDouble(), static_cast<double>(driftMs), 1e-6);
    EXPECT_NEAR(figures[QStringLiteral("duration_s")].toDouble(),
                static_cast<double>(durationSeconds), 1e-9);
    const QJsonArray stages = figures[QStringLiteral("stages")].toArray();
    ASSERT_EQ(stages.size(), 20);
    for (int stage = 1; stage <= 20; ++stage) {
        SCOPED_TRACE(stage);
        int count = 0;
        long double sum = 0, worst = 0;
        for (std::size_t i = 0; i < expected.size(); ++i)
            if (expected[i].stage == stage) {
                ++count;
                sum += logged[i];
                const long double error =
                    (logged[i] - ScheduleMs[static_cast<std::size_t>(stage)] / 1000.0L) * 1000;
                if (std::fabs(error) > std::fabs(worst))
                    worst = error;
            }
        const QJsonObject row = stages[stage - 1].toObject();
        EXPECT_EQ(row[QStringLiteral("shuttles")].toInt(), count);
        EXPECT_NEAR(row[QStringLiteral("mean_length_s")].toDouble(),
                    static_cast<double>(sum / count), 1e-12);
        EXPECT_NEAR(row[QStringLiteral("worst_error_ms")].toDouble(), static_cast<double>(worst),
                    1e-9);
    }
}
