// SPDX-License-Identifier: GPL-3.0-or-later
#include "ControlFixture.h"

#include <map>

namespace {

// Drives the test window through its start/stop and pause buttons and the minute tick that ends a
// test, and checks the flags, timers and captions after each step. Three tables feed the main
// test: one holds the buttons that lead from Idle to a state, one the event and the state it
// should give, one how a state looks. Each row of transitions starts on a fresh fixture, so no row
// depends on the one before. The remaining tests let time run on to follow what the table cannot
// show: beeps, stage advances and the drawn runner.
enum class TestState { Idle, Running, Paused, IdleWithPause, RunningWithPause, FreeRunning };
enum class Event { StartStop, PausePlay, LastMinuteTick };

struct Looks {
    bool running;
    bool paused;
    bool timersOn; // shuttle and minute timers, always switched together
    const char* startCaption;
    const char* pauseCaption;
};

// The start caption follows the running flag and the pause caption follows the paused flag, so the
// timers alone tell Idle from FreeRunning, and Paused from RunningWithPause. A state without an
// entry here makes the lookup in expectLooks throw.
const std::map<TestState, Looks> Expected = {
    {TestState::Idle, {false, false, false, "StartGymTest", "| |"}},
    {TestState::Running, {true, false, true, "StopGymTest", "| |"}},
    {TestState::Paused, {true, true, false, "StopGymTest", ">"}},
    {TestState::IdleWithPause, {false, true, false, "StartGymTest", ">"}},
    {TestState::RunningWithPause, {true, true, true, "StopGymTest", ">"}},
    {TestState::FreeRunning, {false, false, true, "StartGymTest", "| |"}},
};

// Button presses that lead from Idle to each state.
const std::map<TestState, std::vector<Event>> Path = {
    {TestState::Idle, {}},
    {TestState::Running, {Event::StartStop}},
    {TestState::Paused, {Event::StartStop, Event::PausePlay}},
    {TestState::IdleWithPause, {Event::PausePlay}},
    {TestState::RunningWithPause, {Event::PausePlay, Event::StartStop}},
    {TestState::FreeRunning, {Event::PausePlay, Event::PausePlay}},
};

struct Transition {
    TestState from;
    Event event;
    TestState to;
};

// LastMinuteTick appears only for the three states whose timers are on; in the others the minute
// timer is off and apply would let no time pass. The end of the test clears running but keeps
// pause: RunningWithPause goes to IdleWithPause, Running to Idle.
const Transition Transitions[] = {
    {TestState::Idle, Event::StartStop, TestState::Running},
    {TestState::Idle, Event::PausePlay, TestState::IdleWithPause},
    {TestState::Running, Event::StartStop, TestState::Idle},
    {TestState::Running, Event::PausePlay, TestState::Paused},
    {TestState::Running, Event::LastMinuteTick, TestState::Idle},
    {TestState::Paused, Event::PausePlay, TestState::Running},
    {TestState::Paused, Event::StartStop, TestState::IdleWithPause},
    {TestState::IdleWithPause, Event::StartStop, TestState::RunningWithPause},
    {TestState::IdleWithPause, Event::PausePlay, TestState::FreeRunning},
    {TestState::RunningWithPause, Event::PausePlay, TestState::Running},
    {TestState::RunningWithPause, Event::StartStop, TestState::IdleWithPause},
    {TestState::RunningWithPause, Event::LastMinuteTick, TestState::IdleWithPause},
    {TestState::FreeRunning, Event::StartStop, TestState::Running},
    {TestState::FreeRunning, Event::PausePlay, TestState::IdleWithPause},
    {TestState::FreeRunning, Event::LastMinuteTick, TestState::Idle},
};

} // namespace

struct StateMachine : ControlFixture {
    void apply(Event event) {
        switch (event) {
        case Event::StartStop:
            startStop();
            break;
        case Event::PausePlay:
            pausePlay();
            break;
        case Event::LastMinuteTick:
            // The minute tick during stage 20 ends the test; run up to it.
            state().Stage = 20;
            // One-second steps stop the run soon after the tick has acted, whether it switched the
            // timer off, changed the stage or left an advance pending. With the timer already off
            // the loop does nothing.
            while (form->MinuteTimer->isEnabled() && state().Stage == 20 &&
                   !state().StageAdvancePending)
                runMs(1'000);
            break;
        }
    }
    void expectLooks(TestState which) {
        const Looks& looks = Expected.at(which);
        EXPECT_EQ(state().TestRunning, looks.running);
        EXPECT_EQ(state().TestPaused, looks.paused);
        EXPECT_EQ(form->BeepTimer->isEnabled(), looks.timersOn);
        EXPECT_EQ(form->MinuteTimer->isEnabled(), looks.timersOn);
        EXPECT_EQ(form->StartGymTest->text(), looks.startCaption);
        EXPECT_EQ(form->PausePlay->text(), looks.pauseCaption);
    }
};

TEST_F(StateMachine, EveryTransitionLeadsWhereItShould) {
    int row = 0;
    for (const Transition& transition : Transitions) {
        SCOPED_TRACE("transition row " + std::to_string(++row));
        // The framework has already called SetUp for this test and will call TearDown after it, so
        // tearing down first keeps the calls in pairs, and the last row's SetUp is undone by the
        // framework.
        TearDown();
        SetUp();
        for (Event event : Path.at(transition.from))
            apply(event);
        {
            // The inner block ends this trace before the event, so a failure under this label
            // means the path to the starting state is wrong, not the transition.
            SCOPED_TRACE("before the event");
            expectLooks(transition.from);
        }
        apply(transition.event);
        expectLooks(transition.to);
        // The animation's kick-off timer is switched on by a start or a resume
        // and off by a stop, a pause or the end of the test.
        const bool kickOffOn = (transition.event == Event::StartStop && state().TestRunning) ||
                               (transition.event == Event::PausePlay && !state().TestPaused);
        // The flags are read after the event. IdleWithPause plus StartStop gives running with
        // pause set, so the timer is on; Paused plus StartStop gives not running, so it is off.
        EXPECT_EQ(form->GfxTimer->isEnabled(), kickOffOn);
    }
}

TEST_F(ControlFixture, FreeRunningBeforeAnyStartBeepsEverySecondThenJoinsStageOne) {
    pausePlay();
    pausePlay();
    EXPECT_EQ(form->BeepTimer->interval(), 1000) << "still the window's own interval";
    // Stops one second short of the first minute tick, so 59 one-second beeps have come and the
    // stage is still 0.
    runMs(59'000);
    EXPECT_EQ(sound->onsets().size(), 59U);
    EXPECT_EQ(state().Stage, 0);
    EXPECT_EQ(state().RunnerPose, 1) << "the single pass of the kick-off moved pose 0 on";
    EXPECT_FALSE(form->Animation.isRunning());
    // The advance takes two steps: the minute tick at 60 s logs the coming stage and marks it
    // pending, and the beep at 61 s makes it current and sets the 9-second interval.
    runMs(1'000);
    EXPECT_EQ(logLines().back(), "Stage 1   Interval 9.0");
    EXPECT_TRUE(state().StageAdvancePending);
    runMs(1'000);
    EXPECT_EQ(state().Stage, 1);
    EXPECT_EQ(form->BeepTimer->interval(), 9000);
}

TEST_F(ControlFixture, RunningWithPauseSetBeepsButDoesNotDrawTheRunner) {
    pausePlay();
    startStop();
    // The shuttle ticks rub out a figure that was never drawn, which only
    // touches the lane line the runner stands at: look between the lines.
    const QRect betweenLanes(104, 240, 792, 120);
    const QImage before = form->PaintBox1->surface().copy(betweenLanes);
    runMs(30'000);
    // One beep comes from the start itself and three from the shuttle ticks at 9, 18 and 27 s.
    EXPECT_EQ(sound->onsets().size(), 1U + 3U);
    EXPECT_EQ(form->PaintBox1->surface().copy(betweenLanes), before) << "no runner drawn";

    // Pressing pause now resumes: a fresh shuttle start at once, the animation
    // kicked, the shuttle and minute timers left on their schedule.
    pausePlay();
    EXPECT_EQ(state().ShuttleStartCount, time.readCounter());
    EXPECT_TRUE(form->GfxTimer->isEnabled());
    runMs(5'000);
    EXPECT_NE(form->PaintBox1->surface().copy(betweenLanes), before) << "now the runner is drawn";
    // Resuming adds no beep of its own, and 30 + 5 = 35 s is still one second short of the fourth
    // shuttle tick.
    EXPECT_EQ(sound->onsets().size(), 4U);
    runMs(1'000);
    EXPECT_EQ(sound->onsets().size(), 5U) << "the shuttle tick at 36 s came on its old schedule";
}

TEST_F(ControlFixture, AnAdvanceAfterTheEndNeverTakesTheStagePastTwenty) {
    startStop();
    runMs(1'200'000);
    ASSERT_EQ(state().Stage, 20);
    ASSERT_TRUE(state().StageAdvancePending);
    pausePlay();
    pausePlay(); // resume: free-running after the end
    // One interval of stage 20, 4.1 s, brings the shuttle tick that uses up the pending advance;
    // the stage must stay at 20 instead of becoming 21.
    runMs(4'100);
    EXPECT_EQ(state().Stage, 20);
    EXPECT_FALSE(state().StageAdvancePending);
    EXPECT_EQ(form->BeepTimer->interval(), 4100);
    runMs(60'000);
    EXPECT_FALSE(form->BeepTimer->isEnabled()) << "the next minute tick ends it again";
    // The log line names the stage that would come next, so it says 21 while the stage itself
    // remains 20.
    EXPECT_EQ(logLines().back(), "Stage 21   Interval 0.0");
    EXPECT_EQ(state().Stage, 20);
}
