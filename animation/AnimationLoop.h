// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "BeepTestState.h"
#include "PrecisionClock.h"
#include "RunnerFigure.h"
#include "StageInterval.h"
#include "TimeBase.h"

#include <memory>

// Moves the runner in step with the counter: about 30 poses per shuttle, each
// drawn at the first moment more than 1/30 of the shuttle time has passed since
// the last. Instead of polling the counter, each pass arms a precise deadline
// timer for the moment the next frame falls due, so a running test costs next
// to no processor time. Handlers run between passes, never inside one.
class AnimationLoop {
public:
    struct Parts {
        BeepTestState& state;
        const StageIntervalTable& stageInterval;
        const PrecisionClock& clock;
        IntervalTimer& gfxTimer;
        RunnerFigure& runner;
        TimeBase& time;
    };

    explicit AnimationLoop(const Parts& parts);

    // The kick-off (`GfxTimerTimer`): counts the kick, switches the kick-off timer
    // off and, unless the animation already runs, makes one pass at once.
    void kick();

    // Looks at the test state after a handler changed it: ends the animation once
    // the test is no longer running, holds it while paused, and otherwise re-arms
    // for the next frame (a resume, or a shorter shuttle after a stage change).
    void afterHandler();

    bool isRunning() const { return m_running; }

    // A frame is due when strictly more than 1/30 of the shuttle time has passed.
    static bool frameDue(long double frameSeconds, float shuttleSeconds);
    static constexpr long double FrameFraction = 1.0L / 30.0L;

private:
    void pass();
    void scheduleNext();
    void onDeadline();
    void stop();

    Parts m_parts;
    std::unique_ptr<DeadlineTimer> m_deadline;
    bool m_running = false;
    CounterValue m_lastPass = 0;
};
