// SPDX-License-Identifier: GPL-3.0-or-later
// How a test ended, and whether a pause made it incomparable: logs the real
// window writes in virtual time with pauses, stops and a whole test, set
// against the shuttles worked out here from the timers' rules.
#include "ControlFixture.h"
#include "DiskFaults.h"
#include "ReportFixtures.h"
#include "TestEnding.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

using namespace fixtures;

TEST(TestEnding, AnUndisturbedTestRunsTheStageCountsWorkedOutHere) {
    const std::array<int, 21> expected = shuttlesPerStage(wholeTest());
    EXPECT_EQ(undisturbedShuttles(), expected);
    EXPECT_EQ(expected[1], 7);
    // The pause simulation without a pause is the undisturbed test.
    const std::vector<ScheduledShuttle> unpaused = pausedTest({}, 10'000'000);
    ASSERT_EQ(unpaused.size(), wholeTest().size());
    for (std::size_t i = 0; i < unpaused.size(); ++i)
        EXPECT_EQ(unpaused[i].endMs, wholeTest()[i].endMs) << i;
}

struct EndingCase {
    const char* name;
    std::vector<Pause> pauses;
    std::int64_t stopMs; // the stop is clicked then; past 1200 s the test ends itself
    const char* ending;
    const char* interruption; // "" when the log cannot show the pause
    int status;
};

void PrintTo(const EndingCase& row, std::ostream* out) {
    *out << row.name;
}

struct PausedTestLog : ControlFixture, ::testing::WithParamInterface<EndingCase> {};

TEST_P(PausedTestLog, TheReportSaysWhereThePauseShows) {
    const EndingCase& row = GetParam();
    startStop();
    std::int64_t now = 0;
    for (const Pause& pause : row.pauses) {
        runMs(pause.atMs - now);
        pausePlay();
        runMs(pause.resumeMs - pause.atMs);
        pausePlay();
        now = pause.resumeMs;
    }
    runMs(row.stopMs - now);
    if (row.stopMs < 1'200'000)
        startStop();
    const QString path = dir.filePath(QStringLiteral("test.txt"));

    const CommandResult text = runCommand({path});
    EXPECT_EQ(text.status, row.status) << text.err.toStdString();
    EXPECT_TRUE(text.out.contains(QStringLiteral("Test 1: ") + QString::fromLatin1(row.ending) +
                                  QLatin1Char('\n')))
        << text.out.toStdString();
    const QString interruption = QString::fromLatin1(row.interruption);
    if (interruption.isEmpty()) {
        EXPECT_FALSE(text.out.contains(QStringLiteral("INTERRUPTED"))) << text.out.toStdString();
    } else {
        // Its own line before the timing verdict, which keeps a line of its own.
        EXPECT_TRUE(text.out.contains(QStringLiteral("\n  INTERRUPTED: ") + interruption +
                                      QStringLiteral(": the test was paused, so it is not "
                                                     "comparable with others\n  PASS: all ")))
            << text.out.toStdString();
    }

    // The stage table against the shuttles worked out here.
    const std::array<int, 21> expected = shuttlesPerStage(pausedTest(row.pauses, row.stopMs));
    const CommandResult json = runCommand({path, QStringLiteral("--json")});
    const QJsonObject test =
        QJsonDocument::fromJson(json.out.toUtf8())[QStringLiteral("tests")].toArray()[0].toObject();
    EXPECT_EQ(test[QStringLiteral("interrupted")].toBool(), !interruption.isEmpty());
    const QJsonArray stages = test[QStringLiteral("stages")].toArray();
    int stagesRun = 0;
    for (int stage = 1; stage <= 20; ++stage)
        stagesRun += expected[static_cast<std::size_t>(stage)] > 0 ? 1 : 0;
    ASSERT_EQ(stages.size(), stagesRun);
    for (const QJsonValue& stage : stages) {
        const int number = stage[QStringLiteral("stage")].toInt();
        EXPECT_EQ(stage[QStringLiteral("shuttles")].toInt(),
                  expected[static_cast<std::size_t>(number)])
            << "stage " << number;
    }
}

// Worked out by hand from the timers: a shuttle of 9.0 s in stage 1, 8.5 s in
// stage 2, 8.0 s in stage 3; the minute ends 60 s after the start or the
// resume, and the stage changes at the beep after it. pausedTest agrees.
INSTANTIATE_TEST_SUITE_P(
    Cases, PausedTestLog,
    ::testing::Values(
        // Stage 2 from 63 s: beeps at 71.5, 80, 88.5 and 97.
        EndingCase{
            "undisturbed, stopped in stage 2", {}, 100'000, "STOPPED at stage 2, shuttle 4", "", 0},
        // Beeps at 9 and 18, then 31 to 85; the minute ends at 82.
        EndingCase{"paused in stage 1, stopped in stage 2",
                   {{20'000, 22'000}},
                   100'000,
                   "STOPPED at stage 2, shuttle 1",
                   "stage 1 ran 9 shuttles (81.0 s) where an undisturbed test runs 7 (63.0 s)",
                   4},
        // Stage 3 from 122.5 s: beeps at 130.5, 138.5 and 146.5, then 168 to
        // 224; the minute ends at 220.
        EndingCase{"paused for 10 s in stage 3, stopped in stage 8",
                   {{150'000, 160'000}},
                   500'000,
                   "STOPPED at stage 8, shuttle 5",
                   "stage 3 ran 11 shuttles (88.0 s) where an undisturbed test runs 8 (64.0 s)",
                   4},
        // The minute restarted by the resume leaves the next stage short.
        EndingCase{"paused just after the tenth minute, run to the end",
                   {{600'500, 603'000}},
                   1'205'000,
                   "COMPLETED: all 20 stages, 210 shuttles",
                   "stage 11 ran 10 shuttles (55.0 s) where an undisturbed test runs 11 (60.5 s)",
                   4},
        EndingCase{"undisturbed to the end",
                   {},
                   1'205'000,
                   "COMPLETED: all 20 stages, 211 shuttles",
                   "",
                   0},
        // What the log cannot show. The resume at 7 s is a fresh start: nothing
        // later moves.
        EndingCase{"paused in the first shuttle",
                   {{5'000, 7'000}},
                   100'000,
                   "STOPPED at stage 2, shuttle 3",
                   "",
                   0},
        // As the end-to-end test does: stopped before stage 1 could run long
        // (a recording shows it: see the audio tests).
        EndingCase{"paused and stopped in stage 1",
                   {{20'000, 22'000}},
                   33'000,
                   "STOPPED at stage 1, shuttle 3",
                   "",
                   0}),
    [](const auto& row) { return testNameOf(row.param.name); });

// A pause the log cannot show (stage 1 stopped before it could run long) is
// heard in a recording: the beep due at 27 s comes at 31 s, 9 s after the
// resume, so the test is interrupted within stage 1's third shuttle.
struct HeardPause : ControlFixture {};

TEST_F(HeardPause, ARecordingShowsThePauseTheLogCannot) {
    startStop();
    runMs(20'000);
    pausePlay();
    runMs(2'000);
    pausePlay();
    runMs(11'000);
    startStop();

    Recording beeps;
    beeps.rate = 8000;
    ASSERT_EQ(sound->onsets().size(), 4U);
    const CounterValue first = sound->onsets().front().dueCount;
    for (const FakeSoundOutput::Onset& onset : sound->onsets())
        beeps.onsets.push_back(8000 + (onset.dueCount - first) * 8000 / 1'000'000'000);
    EXPECT_EQ(beeps.onsets.back() - beeps.onsets.front(), 31 * 8000);
    beeps.frames = beeps.onsets.back() + 2 * 8000;
    const QString wav = dir.filePath(QStringLiteral("rec.wav"));
    write(wav, beeps);

    const QString log = dir.filePath(QStringLiteral("test.txt"));
    const CommandResult withoutRecording = runCommand({log});
    EXPECT_EQ(withoutRecording.status, 0);
    const CommandResult result = runCommand({log, QStringLiteral("--audio"), wav});
    EXPECT_EQ(result.status, 4) << result.err.toStdString();
    EXPECT_TRUE(result.out.contains(QStringLiteral(
        "Test 1: STOPPED at stage 1, shuttle 3\n  INTERRUPTED: the recording holds a pause in "
        "stage 1, shuttle 3: the test is not comparable with others\n  PASS: all 3 shuttles")))
        << result.out.toStdString();
    EXPECT_TRUE(result.out.contains(QStringLiteral("pauses: 1")));

    // The plot marks the pause as a gap.
    const QString svg = dir.filePath(QStringLiteral("plot.svg"));
    EXPECT_EQ(
        runCommand({log, QStringLiteral("--audio"), wav, QStringLiteral("--plot"), svg}).status, 4);
    EXPECT_TRUE(QString::fromStdString(fileBytes(svg)).contains(QStringLiteral(">pause<")));
}
