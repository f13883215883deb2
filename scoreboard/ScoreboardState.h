// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "TestSession.h"

#include <cstdint>
#include <optional>

// What the projector shows; the results window fills it from its TestSession.
struct ScoreboardState {
    SessionPhase phase = SessionPhase::Waiting;
    std::optional<StageProgress> progress;
    std::int64_t secondsIntoTest = 0;
    int stillRunning = 0;
    int pupils = 0;
};
