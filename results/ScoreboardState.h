// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "TestSession.h"

#include <cstdint>
#include <optional>

// What the projector shows of a test: the phase, "Stage N · Shuttle k of m", the
// time into the test without its pauses, and how many of the class are not out.
// The results program works it out (follow/BoardFigures.h); the scoreboard draws it.
struct ScoreboardState {
    SessionPhase phase = SessionPhase::Waiting;
    std::optional<StageProgress> progress;
    std::int64_t secondsIntoTest = 0;
    int stillRunning = 0;
    int pupils = 0;
};
