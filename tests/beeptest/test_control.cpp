// SPDX-License-Identifier: GPL-3.0-or-later
#include "Banners.h"
#include "ControlFixture.h"

#include <QRegularExpression>

#include <optional>
#include <vector>

namespace {

// One expected log record: a stage line (stage, interval) or a shuttle line
// (seconds); produced by replaying the rules on the schedule alone.
struct Record {
    bool stageLine;
    int stage;
    std::int64_t ms; // interval of a stage line, length of a shuttle
};

// Replays an undisturbed test: shuttle ticks every stage interval, minute
// ticks every 60 s marking an advance that the next shuttle tick applies, the
// end at the minute tick during stage 20. Ties go to the shuttle tick, the
// timer created first.
std::vector<Record> expectedUndisturbedLog(const StageIntervalTable& schedule) {
    std::vector<Record> records;
    int stage = 1;
    bool pending = false;
    std::int64_t interval = timerIntervalMs(schedule[stage]);
    std::int64_t shuttleStart = 0;
    std::int64_t nextShuttle = interval;
    std::int64_t nextMinute = 60'000;
    records.push_back({true, 1, interval});
    for (;;) {
        if (nextShuttle <= nextMinute) {
            records.push_back({false, 0, nextShuttle - shuttleStart});
            shuttleStart = nextShuttle;
            if (pending) {
                ++stage;
                interval = timerIntervalMs(schedule[stage]);
                pending = false;
            }
            nextShuttle += interval;
        } else {
            pending = true;
            const bool last = stage >= StageIntervalTable::LastStage;
            records.push_back({true, stage + 1, last ? 0 : timerIntervalMs(schedule[stage + 1])});
            if (last)
                return records;
            nextMinute += 60'000;
        }
    }
}

QString scientific(std::int64_t ms) {
    // Every shuttle of the schedule is a whole number of tenths of a second.
    return QStringLiteral("  %1.%2").arg(ms / 1000).arg((ms % 1000) / 100) + QString(13, u'0') +
           QStringLiteral("E+0000");
}

struct Shuttle {
    QString seconds;
    int kicks;
    int x;
};

std::optional<Shuttle> parseShuttle(const QString& line) {
    static const QRegularExpression pattern(
        QStringLiteral(R"(^( [ -]\d\.\d{14}E[+-]\d{4}) (-?\d+) (-?\d+)$)"));
    const auto match = pattern.match(line);
    if (!match.hasMatch())
        return std::nullopt;
    return Shuttle{match.captured(1), match.captured(2).toInt(), match.captured(3).toInt()};
}

bool hasColour(const QImage& image, const QRect& area, const QColor& colour) {
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x)
            if (image.pixelColor(x, y) == colour)
                return true;
    return false;
}

} // namespace

TEST_F(ControlFixture, AnUndisturbedTestRunsTwentyStagesToTheStopBanner) {
    // Keep every full copy of the picture onto the surface, to see the last two.
    std::vector<QImage> copies;
    auto repaint = form->PaintBox1->canvas().changed;
    form->PaintBox1->canvas().changed = [&](const QRect& area) {
        repaint(area);
        if (area.width() > 900)
            copies.push_back(form->PaintBox1->surface().copy());
    };

    startStop();
    runMs(1'200'000);

    const std::vector<Record> expected = expectedUndisturbedLog(form->StageInterval);
    const QStringList lines = logLines();
    ASSERT_EQ(static_cast<std::size_t>(lines.size()), expected.size());
    int heading = 0; // the lane line the runner ran towards: +1 right, -1 left
    for (std::size_t i = 0; i < expected.size(); ++i) {
        const Record& record = expected[i];
        const QString& line = lines[static_cast<qsizetype>(i)];
        SCOPED_TRACE(line.toStdString());
        if (record.stageLine) {
            EXPECT_EQ(line, QStringLiteral("Stage %1   Interval %2.%3")
                                .arg(record.stage)
                                .arg(record.ms / 1000)
                                .arg((record.ms % 1000) / 100));
            continue;
        }
        const auto shuttle = parseShuttle(line);
        ASSERT_TRUE(shuttle.has_value());
        EXPECT_EQ(shuttle->seconds, scientific(record.ms)) << "the shuttle lasted its interval";
        heading = heading == 0 ? 1 : -heading;
        // The last frame is at most one frame's travel (1/30 of 800 px) short.
        const int lane = heading > 0 ? 900 : 100;
        EXPECT_LE(std::abs(shuttle->x - lane), 800 / 30 + 1) << "x " << shuttle->x;
    }
    EXPECT_EQ(parseShuttle(lines[1])->kicks, 1) << "one kick-off in the first shuttle";

    EXPECT_EQ(state().Stage, 20);
    EXPECT_TRUE(state().StageAdvancePending);
    EXPECT_FALSE(state().TestRunning);
    EXPECT_FALSE(form->BeepTimer->isEnabled());
    EXPECT_FALSE(form->MinuteTimer->isEnabled());
    EXPECT_FALSE(form->GfxTimer->isEnabled());
    EXPECT_EQ(form->StartGymTest->text(), "StartGymTest");
    EXPECT_FALSE(form->Animation.isRunning());

    // The banner of stage 21 was shown, then the STOP banner over it.
    ASSERT_GE(copies.size(), 2U);
    const QRect banner(170, 30, 700, 200);
    const QImage& stage21 = copies[copies.size() - 2];
    const QImage& stop = copies.back();
    EXPECT_TRUE(hasColour(stage21, banner, Qt::blue));
    EXPECT_FALSE(hasColour(stage21, banner, Qt::red));
    EXPECT_TRUE(hasColour(stop, banner, Qt::red));
    EXPECT_FALSE(hasColour(stop, QRect(170, 30, 300, 200), Qt::blue))
        << "STOP!   covers Stage 21 from the left";
    EXPECT_EQ(form->PaintBox1->surface(), stop) << "nothing drew over the STOP banner";

    // One beep at the start and one at every shuttle tick, each due on the dot.
    const auto shuttles = std::count_if(expected.begin(), expected.end(),
                                        [](const Record& r) { return !r.stageLine; });
    ASSERT_EQ(static_cast<std::ptrdiff_t>(sound->onsets().size()), shuttles + 1);
    std::int64_t due = sound->onsets().front().dueCount;
    std::size_t onset = 1;
    for (const Record& record : expected) {
        if (record.stageLine)
            continue;
        due += record.ms * Ms;
        EXPECT_EQ(sound->onsets()[onset++].dueCount, due);
    }
}

TEST_F(ControlFixture, TheStageAdvanceWaitsForTheNextShuttleTick) {
    startStop();
    runMs(60'000);
    EXPECT_TRUE(state().StageAdvancePending);
    EXPECT_EQ(state().Stage, 1) << "the minute tick only announces stage 2";
    EXPECT_EQ(logLines().back(), "Stage 2   Interval 8.5");

    runMs(3'000); // the shuttle tick at 63 s still ends a 9 s shuttle
    EXPECT_EQ(logLines().back().left(24), "  9.00000000000000E+0000");
    EXPECT_EQ(state().Stage, 2);
    EXPECT_FALSE(state().StageAdvancePending);
    EXPECT_EQ(form->BeepTimer->interval(), 8500);

    runMs(8'499);
    EXPECT_EQ(logLines().size(), 9) << "no tick before 8.5 s have passed";
    runMs(1);
    EXPECT_EQ(logLines().back().left(24), "  8.50000000000000E+0000");
}

TEST_F(ControlFixture, PauseRestartsTheShuttleInFullAndTheMinuteFromTheResume) {
    startStop();
    runMs(4'500);
    pausePlay();
    const auto beepsAtPause = sound->onsets().size();
    runMs(30'000);
    EXPECT_EQ(sound->onsets().size(), beepsAtPause) << "no beeps while paused";
    EXPECT_EQ(logLines().size(), 1);

    const std::int64_t resumedAt = time.nowNs();
    pausePlay();
    runMs(8'999);
    EXPECT_EQ(logLines().size(), 1);
    runMs(1);
    ASSERT_EQ(logLines().size(), 2);
    EXPECT_EQ(logLines().back().left(24), "  9.00000000000000E+0000");
    EXPECT_EQ(sound->onsets().back().dueCount, time.countAt(resumedAt + 9'000 * Ms));

    runMs(60'000 - 9'000 - 1);
    EXPECT_FALSE(state().StageAdvancePending);
    runMs(1);
    EXPECT_TRUE(state().StageAdvancePending) << "the stage change comes 60 s after the resume";
}

// Reading beep.wav in the start's handler would come between the shuttle timer's
// start and the shuttle's stamp, and shorten the first shuttle by that much.
TEST_F(ControlFixture, TheBeepIsDecodedAtStartUpSoNoShuttleWaitsForTheFile) {
    constexpr std::int64_t DecodeNs = 6 * Ms;
    sound->setDecodeCost(time, DecodeNs);
    for (int run = 0; run < 2; ++run) {
        SCOPED_TRACE(run == 0 ? "first start" : "start after a stop");
        startStop();
        runMs(18'000);
        startStop();
        const QStringList lines = logLines();
        ASSERT_GE(lines.size(), 3);
        EXPECT_EQ(parseShuttle(lines[lines.size() - 3])->seconds, scientific(9000))
            << "the first shuttle lasted its interval";
        EXPECT_EQ(parseShuttle(lines[lines.size() - 2])->seconds, scientific(9000));
    }
    EXPECT_EQ(sound->onsets().size(), 6U);
    ASSERT_EQ(sound->decodes().size(), 1U);
    EXPECT_EQ(sound->decodes()[0].path, dir.filePath("beep.wav"));
    EXPECT_EQ(sound->decodes()[0].onsetsBefore, 0U) << "decoded before the first beep";
    EXPECT_FALSE(sound->decodes()[0].inPlay) << "decoded at start-up, not by a beep";
}

// The beep and the caption of a start take time of their own after the shuttle
// timer has started; the first shuttle of a test, and the first after a resume,
// is still timed from the timer's start.
TEST_F(ControlFixture, TheFirstShuttleIsTimedFromTheShuttleTimersStart) {
    sound->setPlayCost(time, 80'000); // 80 us, a cold file check and hand-over
    startStop();
    runMs(9'000);
    pausePlay();
    runMs(1'000);
    pausePlay();
    runMs(9'000);
    const QStringList lines = logLines();
    ASSERT_EQ(lines.size(), 3);
    EXPECT_EQ(parseShuttle(lines[1])->seconds, scientific(9000)) << "the first of the test";
    EXPECT_EQ(parseShuttle(lines[2])->seconds, scientific(9000)) << "the first after a resume";
}

TEST_F(ControlFixture, AMissingSoundKeepsTheBeat) {
    sound->failWith("Cannot open the beep: file not found");
    startStop();
    EXPECT_EQ(form->StartGymTest->text(), "StopGymTest");
    EXPECT_TRUE(state().TestRunning);
    EXPECT_EQ(openErrorBoxes(), 1);
    const CounterValue started = state().ShuttleStartCount;
    EXPECT_EQ(started, time.readCounter()) << "the start is still stamped";

    runMs(90'000);
    const QStringList lines = logLines();
    int shuttles = 0;
    for (const QString& line : lines) {
        if (const auto shuttle = parseShuttle(line)) {
            ++shuttles;
            EXPECT_EQ(shuttle->seconds, shuttles <= 7 ? scientific(9000) : scientific(8500));
        }
    }
    EXPECT_EQ(shuttles, 10) << "7 shuttles of stage 1, then 3 of stage 2 by 90 s";
    EXPECT_EQ(openErrorBoxes(), 1) << "the repeated fault does not stack boxes";
    EXPECT_EQ(state().RunnerDirection, 1) << "ten shuttle ends turned the runner ten times";
}

TEST_F(ControlFixture, StopWhilePausedEndsTheAnimationAndKeepsThePause) {
    startStop();
    runMs(1'000);
    EXPECT_TRUE(form->Animation.isRunning());
    pausePlay();
    startStop();
    EXPECT_FALSE(form->Animation.isRunning());
    EXPECT_FALSE(state().TestRunning);
    EXPECT_TRUE(state().TestPaused);
    EXPECT_EQ(form->PausePlay->text(), ">");
    EXPECT_EQ(form->StartGymTest->text(), "StartGymTest");
    EXPECT_EQ(sound->onsets().size(), 1U) << "a stop plays no beep";
    EXPECT_EQ(logLines(), (QStringList{"Stage 1   Interval 9.0", "Stage 1   Interval 9.0"}));
    runMs(120'000);
    EXPECT_EQ(logLines().size(), 2);
}

TEST_F(ControlFixture, CloseWhileRunningOrPausedEndsEverythingAndKeepsTheLog) {
    for (const bool paused : {false, true}) {
        SCOPED_TRACE(paused ? "paused" : "running");
        TearDown();
        SetUp();
        form->show();
        startStop();
        runMs(20'000);
        if (paused)
            pausePlay();
        const QStringList logged = logLines();
        ASSERT_EQ(logged.size(), 3) << "the stage line and two shuttles";

        form->close();
        EXPECT_FALSE(form->isVisible());
        EXPECT_FALSE(state().TestRunning);
        EXPECT_FALSE(form->Animation.isRunning());
        EXPECT_FALSE(form->BeepTimer->isEnabled());
        EXPECT_FALSE(form->MinuteTimer->isEnabled());
        EXPECT_FALSE(form->GfxTimer->isEnabled());
        EXPECT_EQ(form->OffscreenBitmap, nullptr);
        EXPECT_FALSE(form->LogFile.isOpen());
        const auto beeps = sound->onsets().size();
        runMs(120'000);
        EXPECT_EQ(sound->onsets().size(), beeps);
        EXPECT_EQ(logLines(), logged);
        EXPECT_EQ(openErrorBoxes(), 0);
    }
}

TEST_F(ControlFixture, AFailingLogNeitherStopsNorShiftsTheTest) {
    // From here on every record meets a full disk.
    form->LogFile.close();
    form->LogFile.open(QStringLiteral("/dev/full"));

    startStop();
    EXPECT_TRUE(state().TestRunning) << "the test starts although its stage line failed";
    EXPECT_EQ(form->StartGymTest->text(), "StopGymTest");
    EXPECT_EQ(sound->onsets().size(), 1U);
    EXPECT_EQ(openErrorBoxes(), 1);

    runMs(63'000);
    ASSERT_EQ(sound->onsets().size(), 8U) << "every shuttle still ends with its beep";
    for (std::size_t i = 1; i < sound->onsets().size(); ++i)
        EXPECT_EQ(sound->onsets()[i].dueCount - sound->onsets()[i - 1].dueCount, 9'000 * Ms);
    EXPECT_EQ(state().Stage, 2) << "the stage advance still happened";
    EXPECT_EQ(state().KickCount, 0);
    EXPECT_EQ(state().ShuttleStartCount, time.readCounter());
    EXPECT_EQ(openErrorBoxes(), 1) << "a lasting failure is reported once";

    startStop();
    EXPECT_FALSE(state().TestRunning) << "the test stops although its stage line failed";
    EXPECT_FALSE(form->BeepTimer->isEnabled());
}

TEST_F(ControlFixture, AStopResetsTheRunnerAndTheStageAsAStartDoes) {
    for (const bool paused : {false, true}) {
        SCOPED_TRACE(paused ? "stopped while paused" : "stopped while running");
        TearDown();
        SetUp();
        startStop();
        // Stage 2 since 63 s, the advance to stage 3 announced at 120 s, the
        // runner heading back on its 14th shuttle.
        runMs(121'000);
        if (paused)
            pausePlay();
        ASSERT_EQ(state().Stage, 2);
        ASSERT_TRUE(state().StageAdvancePending);
        ASSERT_EQ(state().RunnerDirection, -1);
        ASSERT_NE(state().RunnerX, 100);

        startStop();
        EXPECT_EQ(state().Stage, 1);
        EXPECT_FALSE(state().StageAdvancePending);
        EXPECT_EQ(state().RunnerX, 100);
        EXPECT_EQ(state().RunnerY, 300);
        EXPECT_EQ(state().RunnerDirection, 1);
        EXPECT_EQ(state().RunnerPose, 1);
        EXPECT_EQ(form->BeepTimer->interval(), 9000);
        EXPECT_EQ(form->GfxTimer->interval(), 180);
        EXPECT_EQ(logLines().back(), "Stage 1   Interval 9.0");
        // The reset picture is shown, which also takes the runner off the surface.
        const QImage& picture = form->OffscreenBitmap->image;
        const QRect shown = picture.rect() & form->PaintBox1->surface().rect();
        EXPECT_EQ(form->PaintBox1->surface().copy(shown), picture.copy(shown));
    }
}

// The kick-off timer runs at a fiftieth of the shuttle time: its tick, the
// first kick, comes 180 ms after a start, and a start after a stop in a later
// stage is back at stage 1's pace.
TEST_F(ControlFixture, AStartSetsTheTimersToStageOne) {
    for (const std::int64_t stopAfterMs : {std::int64_t{0}, std::int64_t{100'000}}) {
        SCOPED_TRACE(stopAfterMs);
        if (stopAfterMs > 0) {
            startStop();
            runMs(stopAfterMs);
            ASSERT_EQ(form->BeepTimer->interval(), 8500);
            startStop();
        }
        const int kicks = state().KickCount;
        startStop();
        EXPECT_EQ(form->BeepTimer->interval(), 9000);
        EXPECT_EQ(form->GfxTimer->interval(), 180);
        runMs(179);
        EXPECT_EQ(state().KickCount, kicks);
        runMs(1);
        EXPECT_EQ(state().KickCount, kicks + 1);
        EXPECT_FALSE(form->GfxTimer->isEnabled());
        startStop();
    }
}

TEST_F(ControlFixture, KickCountSurvivesStartAndStop) {
    startStop();
    runMs(1'000);
    EXPECT_EQ(state().KickCount, 1);
    startStop();
    EXPECT_EQ(state().KickCount, 1) << "a stop leaves it";
    startStop();
    EXPECT_EQ(state().KickCount, 1) << "a start leaves it";
    runMs(9'000);
    ASSERT_EQ(logLines().size(), 4);
    EXPECT_EQ(parseShuttle(logLines().back())->kicks, 2)
        << "the first shuttle of the new test counts both kick-offs";
    EXPECT_EQ(state().KickCount, 0) << "the shuttle tick resets it";
}

TEST_F(ControlFixture, EachMinuteTickAnnouncesTheNextStage) {
    startStop();
    for (const int minute : {1, 2}) {
        SCOPED_TRACE(minute);
        runMs(60'000 - 1);
        // The picture as the tick should leave it: the next stage's banner and
        // the credit line over what it showed before.
        Bitmap expected(form->OffscreenBitmap->image.size());
        expected.image = form->OffscreenBitmap->image.copy();
        DrawStageBanner(expected, minute + 1, MinuteBannerFont);
        DrawCreditLine(expected);
        runMs(1);
        EXPECT_EQ(state().Stage, minute) << "the stage itself changes at the next shuttle tick";
        EXPECT_EQ(form->OffscreenBitmap->image, expected.image);
    }
}

// A shuttle tick rubs out the pose on screen in the direction it was drawn,
// then turns the runner: nothing of the figure is left at the lane line. (The
// tick at 63 s is left out: it brings in stage 2, whose shorter frame is due at
// once and draws the runner at the line again.)
TEST_F(ControlFixture, AShuttleEndLeavesNoFigureBehind) {
    startStop();
    const QRect band(40, 240, 920, 120);
    std::int64_t elapsed = 0;
    for (const std::int64_t tickMs : {9'000, 18'000, 27'000, 36'000, 45'000, 54'000, 71'500}) {
        SCOPED_TRACE(tickMs);
        runMs(tickMs - elapsed);
        elapsed = tickMs;
        const QImage& surface = form->PaintBox1->surface();
        const QImage& picture = form->OffscreenBitmap->image;
        int ghost = 0;
        for (int y = band.top(); y <= band.bottom(); ++y)
            for (int x = band.left(); x <= band.right(); ++x)
                if (surface.pixelColor(x, y) != Qt::white && picture.pixelColor(x, y) == Qt::white)
                    ++ghost;
        EXPECT_EQ(ghost, 0) << "pixels of a figure left at the shuttle end";
    }
}

// Paused and resumed before any start, the timers run free at the window's
// 1000 ms. A start then restarts the shuttle timer, whose interval changes, but
// not the minute timer, which is already on: the first stage change comes on
// the minute timer's own schedule.
TEST_F(ControlFixture, AStartWhileFreeRunningKeepsTheMinuteTimersSchedule) {
    pausePlay();
    pausePlay();
    runMs(25'500);
    EXPECT_EQ(sound->onsets().size(), 25U);
    const qsizetype before = logLines().size();
    startStop();
    EXPECT_EQ(form->StartGymTest->text(), "StopGymTest");
    EXPECT_EQ(form->PausePlay->text(), "| |");
    runMs(34'499);
    const QStringList sinceStart = logLines().mid(before);
    ASSERT_EQ(sinceStart.size(), 4) << "shuttles of 9 s from the start, at 9, 18 and 27 s";
    EXPECT_EQ(sinceStart[0], "Stage 1   Interval 9.0");
    for (const QString& line : sinceStart.mid(1))
        EXPECT_EQ(parseShuttle(line)->seconds, scientific(9000));
    runMs(1); // 60 s after the resume, 34.5 s after the start
    EXPECT_EQ(logLines().back(), "Stage 2   Interval 8.5");
    runMs(1'500);
    EXPECT_EQ(state().Stage, 2);
    EXPECT_EQ(form->BeepTimer->interval(), 8500);
    EXPECT_EQ(logLines().size(), before + 6);
}

// A tick handled late, because the thread was busy when it fell due, logs the
// shuttle as long as it really was, but its beep keeps to the schedule and the
// next tick comes back on it.
TEST_F(ControlFixture, ALateShuttleTickStillBeepsOnTheSchedule) {
    auto busy = time.createIntervalTimer();
    busy->onTick = [&] {
        time.consume(3 * Ms);
        busy->setEnabled(false);
    };
    busy->setInterval(8'999);
    startStop();
    busy->setEnabled(true);
    runMs(18'000);
    const QStringList lines = logLines();
    ASSERT_EQ(lines.size(), 3);
    EXPECT_EQ(parseShuttle(lines[1])->seconds, "  9.00200000000000E+0000");
    EXPECT_EQ(parseShuttle(lines[2])->seconds, "  8.99800000000000E+0000");
    ASSERT_EQ(sound->onsets().size(), 3U);
    EXPECT_EQ(sound->onsets()[1].dueCount - sound->onsets()[0].dueCount, 9'000 * Ms);
    EXPECT_EQ(sound->onsets()[2].dueCount - sound->onsets()[1].dueCount, 9'000 * Ms);
}
