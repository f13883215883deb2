// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "TimeBase.h"

#include <cstdint>

// The one record of the test. Plain data, owned by the main window, read and
// written directly by the test control, the animation and the runner figure.
// Every field starts at zero/false.
struct BeepTestState {
    std::int32_t Stage = 0;
    bool StageAdvancePending = false;
    bool TestRunning = false;
    bool TestPaused = false;
    CounterValue ShuttleStartCount = 0;
    CounterValue FrameStartCount = 0;
    float ShuttleElapsed = 0.0f;
    std::int32_t RunnerPose = 0;
    std::int32_t RunnerX = 0;
    std::int32_t RunnerY = 0;
    std::int32_t RunnerDirection = 0;
    std::int32_t KickCount = 0;
};
