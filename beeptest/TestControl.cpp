// SPDX-License-Identifier: GPL-3.0-or-later
#include "TestControl.h"

#include "Banners.h"

#include <vector>

namespace {

// A failed log line or beep must not skip the beat: the step's error is held
// and shown once the handler has done the rest of its work.
class DeferredErrors {
public:
    explicit DeferredErrors(const std::function<void(const std::exception&)>& report)
        : m_report(report) {}
    ~DeferredErrors() {
        for (const std::exception_ptr& error : m_errors) {
            try {
                std::rethrow_exception(error);
            } catch (const std::exception& e) {
                if (m_report)
                    m_report(e);
            }
        }
    }
    DeferredErrors(const DeferredErrors&) = delete;
    DeferredErrors& operator=(const DeferredErrors&) = delete;

    template <typename Step> void run(Step&& step) {
        try {
            step();
        } catch (const std::exception&) {
            m_errors.push_back(std::current_exception());
        }
    }

private:
    const std::function<void(const std::exception&)>& m_report;
    std::vector<std::exception_ptr> m_errors;
};

// Whatever a handler did, the animation looks at the new state when it ends.
class AfterHandler {
public:
    explicit AfterHandler(AnimationLoop& animation) : m_animation(animation) {}
    ~AfterHandler() { m_animation.afterHandler(); }
    AfterHandler(const AfterHandler&) = delete;
    AfterHandler& operator=(const AfterHandler&) = delete;

private:
    AnimationLoop& m_animation;
};

} // namespace

// Told last, once the stamp, the beep and the log line are done; also when the
// log line failed, since the test itself went on.
template <typename Moment> void TestControl::tell(Moment&& moment) {
    if (!m_events)
        return;
    moment(*m_events);
    m_events->progressed(m_progress);
}

void TestControl::drawStageBanner(int stage, const QString& fontName) {
    DrawStageBanner(*m_parts.offscreen, stage, fontName);
    DrawCreditLine(*m_parts.offscreen);
}

void TestControl::setTimers(bool enabled) {
    m_parts.beepTimer.setEnabled(enabled);
    m_parts.minuteTimer.setEnabled(enabled);
    m_parts.gfxTimer.setEnabled(enabled);
}

void TestControl::copyOffscreen() {
    CopyOffscreenBitmap(*m_parts.offscreen, m_parts.surface);
}

void TestControl::StartGymTestClick() {
    const AfterHandler after(m_parts.animation);
    DeferredErrors deferred(m_parts.reportError);
    BeepTestState& state = m_parts.state;

    state.RunnerX = 100;
    state.RunnerY = 300;
    state.RunnerDirection = 1;
    state.Stage = 1;
    state.RunnerPose = 1;
    state.StageAdvancePending = false;

    drawStageBanner(state.Stage, StartBannerFont);
    DrawLaneLines(m_parts.offscreen->canvas);

    const float interval = m_parts.stageInterval[state.Stage];
    m_parts.beepTimer.setInterval(timerIntervalMs(interval));
    m_parts.gfxTimer.setInterval(timerIntervalMs(interval, GfxTimerFactor));
    deferred.run([&] { m_parts.log.writeStageLine(state.Stage, interval); });

    // The moment the shuttle timer's period starts: the first beep belongs to it,
    // and the first shuttle is timed from it, not from after the caption and the
    // beep, which take their own time.
    CounterValue start = 0;
    if (state.TestRunning) {
        setTimers(false);
        m_parts.setStartCaption(QStringLiteral("StartGymTest"));
        state.TestRunning = false;
    } else {
        start = m_parts.clock.ReadCounter();
        setTimers(true);
        m_parts.setStartCaption(QStringLiteral("StopGymTest"));
        state.TestRunning = true;
        deferred.run([&] { m_parts.playBeep(start); });
    }

    state.ShuttleStartCount = state.TestRunning ? start : m_parts.clock.ReadCounter();
    state.FrameStartCount = state.ShuttleStartCount;
    copyOffscreen();

    m_progress.running = state.TestRunning;
    m_progress.paused = state.TestPaused;
    if (state.TestRunning) {
        m_progress.stage = state.Stage;
        m_progress.shuttleInStage = 0;
        m_progress.shuttlesInTest = 0;
        m_progress.shuttleStart = start;
        m_progress.shuttleSeconds = interval;
        tell([&](TestEvents& events) { events.started(state.Stage); });
    } else {
        // Where the test stood when it stopped stays readable.
        tell([](TestEvents& events) { events.stopped(); });
    }
}

void TestControl::BeepTimerTimer() {
    const AfterHandler after(m_parts.animation);
    DeferredErrors deferred(m_parts.reportError);
    BeepTestState& state = m_parts.state;

    // Read first, so nothing this tick does shifts the measured shuttle.
    const CounterValue now = m_parts.clock.ReadCounter();
    const CounterValue due = m_parts.beepTimer.dueCount();
    const long double measured = m_parts.clock.SecondsBetween(state.ShuttleStartCount, now);
    deferred.run([&] { m_parts.log.writeShuttleLine(measured, state.KickCount, state.RunnerX); });
    state.ShuttleStartCount = now;
    const int endedStage = state.Stage;

    if (state.StageAdvancePending) {
        // After the last stage (a resume once the test has ended) there is no
        // further stage to move to; the advance is used up without one.
        if (state.Stage < StageIntervalTable::LastStage) {
            ++state.Stage;
            m_parts.beepTimer.setInterval(timerIntervalMs(m_parts.stageInterval[state.Stage]));
        }
        state.StageAdvancePending = false;
    }

    deferred.run([&] { m_parts.playBeep(due); });
    state.KickCount = 0;
    m_parts.runner.RuboutPoseOnScreen();
    state.RunnerDirection = state.RunnerDirection > 0 ? -1 : 1;

    const ShuttleEnd shuttle{endedStage, ++m_progress.shuttleInStage, ++m_progress.shuttlesInTest,
                             due, measured};
    if (state.Stage != endedStage) {
        m_progress.stage = state.Stage;
        m_progress.shuttleInStage = 0;
        m_progress.shuttleSeconds = m_parts.stageInterval[state.Stage];
    }
    m_progress.shuttleStart = due;
    tell([&](TestEvents& events) { events.shuttleEnded(shuttle); });
}

void TestControl::MinuteTimerTimer() {
    const AfterHandler after(m_parts.animation);
    BeepTestState& state = m_parts.state;

    state.StageAdvancePending = true;
    drawStageBanner(state.Stage + 1, MinuteBannerFont);
    copyOffscreen();

    const bool lastStage = state.Stage >= StageIntervalTable::LastStage;
    if (lastStage) {
        setTimers(false);
        m_parts.setStartCaption(QStringLiteral("StartGymTest"));
        state.TestRunning = false;
        DrawStopBanner(*m_parts.offscreen);
        copyOffscreen();
    }

    const int next = state.Stage + 1;
    // The stage is announced on screen whether or not its log line could be written.
    struct Announce {
        TestControl& control;
        bool lastStage;
        int next;
        ~Announce() {
            control.m_progress.running = control.m_parts.state.TestRunning;
            control.tell([this](TestEvents& events) {
                if (lastStage)
                    events.ended();
                else
                    events.stageAnnounced(next);
            });
        }
    } announce{*this, lastStage, next};
    m_parts.log.writeStageLine(next, lastStage ? FinalStageInterval : m_parts.stageInterval[next]);
}

void TestControl::PausePlayClick() {
    const AfterHandler after(m_parts.animation);
    BeepTestState& state = m_parts.state;

    if (state.TestPaused) {
        state.ShuttleStartCount = m_parts.clock.ReadCounter();
        state.FrameStartCount = state.ShuttleStartCount;
        setTimers(true);
        m_parts.setPauseCaption(QStringLiteral("| |"));
        state.TestPaused = false;
        m_progress.paused = false;
        m_progress.shuttleStart = state.ShuttleStartCount;
        tell([](TestEvents& events) { events.resumed(); });
    } else {
        setTimers(false);
        m_parts.setPauseCaption(QStringLiteral(">"));
        state.TestPaused = true;
        m_progress.paused = true;
        tell([](TestEvents& events) { events.paused(); });
    }
}
