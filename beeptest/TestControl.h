// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "AnimationLoop.h"
#include "BeepTestState.h"
#include "Bitmap.h"
#include "PrecisionClock.h"
#include "RunLog.h"
#include "RunnerFigure.h"
#include "StageInterval.h"
#include "TestEvents.h"
#include "TimeBase.h"

#include <QString>

#include <exception>
#include <functional>
#include <memory>

// Starts and stops a test, ends each shuttle with a beep, moves the test on a
// stage every minute and pauses and resumes it: the four handlers of the test's
// buttons and timers.
class TestControl {
public:
    struct Parts {
        BeepTestState& state;
        const StageIntervalTable& stageInterval;
        IntervalTimer& beepTimer;
        IntervalTimer& minuteTimer;
        IntervalTimer& gfxTimer;
        // Set the captions of the start/stop and pause/play buttons.
        std::function<void(const QString& caption)> setStartCaption;
        std::function<void(const QString& caption)> setPauseCaption;
        const PrecisionClock& clock;
        RunLog& log;
        std::unique_ptr<Bitmap>& offscreen;
        Canvas& surface;
        RunnerFigure& runner;
        AnimationLoop& animation;
        // Plays the beep so that it sounds at the given counter value; throws
        // EMCIDeviceError when it cannot.
        std::function<void(CounterValue due)> playBeep;
        // Shows an error that a handler caught but did not let end the test.
        std::function<void(const std::exception& error)> reportError;
    };

    explicit TestControl(const Parts& parts) : m_parts(parts) {}

    // Who follows the test beside the window; none by default.
    void setEvents(TestEvents* events) { m_events = events; }
    const TestProgress& progress() const { return m_progress; }

    void StartGymTestClick();
    void BeepTimerTimer();
    void MinuteTimerTimer();
    void PausePlayClick();

    // What the stage line of the minute tick that ends the test shows as its
    // interval: there is no stage 21 and no shuttle follows, so 0.0.
    static constexpr float FinalStageInterval = 0.0f;

private:
    void drawStageBanner(int stage, const QString& fontName);
    void setTimers(bool enabled);
    void copyOffscreen();
    template <typename Moment> void tell(Moment&& moment);

    Parts m_parts;
    TestEvents* m_events = nullptr;
    TestProgress m_progress;
};
