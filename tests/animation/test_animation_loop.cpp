// SPDX-License-Identifier: GPL-3.0-or-later
#include "AnimationLoop.h"
#include "ControlFixture.h"

#include <QTimer>

#include <cmath>
#include <vector>

TEST(AnimationFrameDue, OnlyStrictlyMoreThanAThirtiethMakesAFrame) {
    for (float shuttle : {9.0f, 7.6f, 4.1f, 2.0f}) {
        const long double frame = static_cast<long double>(shuttle) * AnimationLoop::FrameFraction;
        EXPECT_FALSE(AnimationLoop::frameDue(frame, shuttle)) << shuttle;
        EXPECT_TRUE(AnimationLoop::frameDue(std::nextafter(frame, 1.0L), shuttle)) << shuttle;
        EXPECT_FALSE(AnimationLoop::frameDue(std::nextafter(frame, 0.0L), shuttle)) << shuttle;
    }
}

// The counter runs at 1 GHz: 1/30 of a 9 s shuttle is 300 000 000 counts, and a
// frame comes at the first count past it.
TEST_F(ControlFixture, FramesComeJustPastEachThirtiethOfTheShuttle) {
    startStop();
    const CounterValue start = state().ShuttleStartCount;
    std::vector<CounterValue> stamps;
    std::vector<int> poses;
    // Each frame stamps FrameStartCount with its own reading before it draws.
    for (int step = 0; step < 9'000; ++step) {
        const CounterValue before = state().FrameStartCount;
        runMs(1);
        if (state().FrameStartCount != before) {
            stamps.push_back(state().FrameStartCount);
            poses.push_back(state().RunnerPose);
        }
    }
    // The 30th would come 30 ns after the shuttle's 9 s.
    ASSERT_EQ(stamps.size(), 29U);
    for (std::size_t i = 0; i < stamps.size(); ++i) {
        EXPECT_EQ(stamps[i] - start, CounterValue(i + 1) * 300'000'001) << "frame " << i;
        EXPECT_EQ(poses[i], static_cast<int>(i + 1) % 4 + 1) << "the pose cycle 1, 2, 3, 4";
    }
}

TEST_F(ControlFixture, NoFramesWhilePausedAndTheFirstAfterResumeIsAFrameLater) {
    startStop();
    runMs(2'000);
    pausePlay();
    const CounterValue frozenFrame = state().FrameStartCount;
    const QImage frozen = form->PaintBox1->surface().copy();
    runMs(20'000);
    EXPECT_EQ(state().FrameStartCount, frozenFrame);
    EXPECT_EQ(form->PaintBox1->surface(), frozen);

    const int pose = state().RunnerPose;
    pausePlay();
    const CounterValue resumed = time.readCounter();
    EXPECT_EQ(state().FrameStartCount, resumed) << "the resume counts the frame from itself";
    runMs(300);
    EXPECT_EQ(state().RunnerPose, pose) << "0.3 s is not more than 1/30 of 9 s";
    runMs(1);
    EXPECT_EQ(state().FrameStartCount, resumed + 300'000'001);
    EXPECT_EQ(state().RunnerPose, pose % 4 + 1);
    // The kick-off that follows the resume only counts: no second animation.
    EXPECT_EQ(state().KickCount, 2);
    EXPECT_FALSE(form->GfxTimer->isEnabled());
    EXPECT_TRUE(form->Animation.isRunning());
}

TEST_F(ControlFixture, AKickWithTheTestStoppedMakesOnePass) {
    // Before any start: pose 0 draws nothing, and becomes 1.
    state().FrameStartCount = time.readCounter();
    runMs(100);
    form->GfxTimer->setEnabled(true);
    form->dispatch(&TForm1::GfxTimerTimer);
    EXPECT_EQ(state().RunnerPose, 1);
    EXPECT_EQ(state().KickCount, 1);
    EXPECT_FALSE(form->GfxTimer->isEnabled());
    EXPECT_FALSE(form->Animation.isRunning());
    const CounterValue frame = state().FrameStartCount;
    runMs(10'000);
    EXPECT_EQ(state().FrameStartCount, frame) << "no further pass";
}

// The tick at 63 s brings in stage 2, whose frame is 1/30 of 8.5 s, 283 333 333.3
// counts: the last frame at stage 1's pace came at 62.7 s, so the shorter one is
// already due and comes with the tick itself, then every 283 333 334 counts.
TEST_F(ControlFixture, AShorterShuttleShortensTheFrameIntervalAtOnce) {
    startStop();
    const CounterValue start = state().ShuttleStartCount;
    runMs(63'000);
    ASSERT_EQ(state().Stage, 2);
    const CounterValue tick = state().ShuttleStartCount;
    ASSERT_EQ(tick - start, 63'000 * Ms);
    EXPECT_EQ(state().FrameStartCount, tick);
    std::vector<CounterValue> stamps;
    for (int step = 0; step < 2'000; ++step) {
        const CounterValue before = state().FrameStartCount;
        runMs(1);
        if (state().FrameStartCount != before)
            stamps.push_back(state().FrameStartCount);
    }
    ASSERT_EQ(stamps.size(), 7U);
    for (std::size_t i = 0; i < stamps.size(); ++i)
        EXPECT_EQ(stamps[i] - tick, CounterValue(i + 1) * 283'333'334) << "frame " << i;
}

struct NoCounter : ControlFixture {
    void SetUp() override {
        ASSERT_TRUE(dir.isValid());
        auto output = std::make_unique<FakeSoundOutput>();
        sound = output.get();
        form = std::make_unique<TForm1>(noCounter, std::move(output), dir.filePath("beeptest"));
        QTimer::singleShot(0, [] {
            if (QWidget* warning = QApplication::activeModalWidget())
                warning->close();
        });
        form->FormActivate();
    }
    VirtualTimeBase noCounter{0};
};

TEST_F(NoCounter, WithoutACounterTheRunnerStaysStill) {
    startStop();
    const QImage before = form->PaintBox1->surface().copy();
    noCounter.advanceMs(1'000);
    EXPECT_EQ(state().KickCount, 1);
    EXPECT_EQ(state().RunnerPose, 1);
    EXPECT_FALSE(form->Animation.isRunning());
    EXPECT_EQ(form->PaintBox1->surface(), before);
}
