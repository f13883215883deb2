// SPDX-License-Identifier: GPL-3.0-or-later
#include "AnimationLoop.h"

#include <algorithm>
#include <cmath>

AnimationLoop::AnimationLoop(const Parts& parts)
    : m_parts(parts), m_deadline(parts.time.createDeadlineTimer()) {
    m_deadline->onTimeout = [this] { onDeadline(); };
}

bool AnimationLoop::frameDue(long double frameSeconds, float shuttleSeconds) {
    return frameSeconds > static_cast<long double>(shuttleSeconds) * FrameFraction;
}

void AnimationLoop::kick() {
    ++m_parts.state.KickCount;
    m_parts.gfxTimer.setEnabled(false);
    // The running animation already makes every frame a second one would.
    if (m_running)
        return;
    // Without a counter there is nothing to pace the runner by.
    if (m_parts.clock.CounterFrequency <= 0)
        return;
    m_running = true;
    pass();
    scheduleNext();
}

void AnimationLoop::afterHandler() {
    if (m_running)
        scheduleNext();
}

void AnimationLoop::onDeadline() {
    // A stop or pause that came since the last pass takes effect before any
    // further frame is drawn.
    if (!m_parts.state.TestRunning || m_parts.state.TestPaused) {
        scheduleNext();
        return;
    }
    pass();
    scheduleNext();
}

void AnimationLoop::pass() {
    BeepTestState& state = m_parts.state;
    const CounterValue now = m_parts.clock.ReadCounter();
    m_lastPass = now;
    state.ShuttleElapsed =
        static_cast<float>(m_parts.clock.SecondsBetween(state.ShuttleStartCount, now));
    const long double frameSeconds = m_parts.clock.SecondsBetween(state.FrameStartCount, now);
    if (!frameDue(frameSeconds, m_parts.stageInterval[state.Stage]))
        return;
    // Stamped before drawing, so the drawing time counts towards the next frame.
    state.FrameStartCount = now;
    m_parts.runner.RuboutPoseOnScreen();
    m_parts.runner.DrawPose(state.RunnerPose);
    state.RunnerPose = state.RunnerPose == 4 ? 1 : state.RunnerPose + 1;
}

void AnimationLoop::scheduleNext() {
    const BeepTestState& state = m_parts.state;
    if (!state.TestRunning) {
        stop();
        return;
    }
    if (state.TestPaused) {
        // Held until a resume; afterHandler picks it up again.
        m_deadline->cancel();
        return;
    }
    // The first counter value whose frame time exceeds the frame interval.
    const long double frameCounts = static_cast<long double>(m_parts.stageInterval[state.Stage]) *
                                    FrameFraction *
                                    static_cast<long double>(m_parts.clock.CounterFrequency);
    const CounterValue due =
        state.FrameStartCount + static_cast<CounterValue>(std::floor(frameCounts)) + 1;
    // Should rounding in the frame test leave a due frame undrawn, try again on
    // the next count rather than at a moment already gone.
    m_deadline->armAt(std::max(due, m_lastPass + 1));
}

void AnimationLoop::stop() {
    m_deadline->cancel();
    m_running = false;
}
