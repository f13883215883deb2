// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "TestSession.h"

#include <cstdint>
#include <optional>
#include <vector>

// What the projector shows of a test, field for field the scoreboard's state:
// the phase, "Stage N · Shuttle k of m", the time into the test without its
// pauses, and how many of the class are not out.
struct BoardFigures {
    SessionPhase phase = SessionPhase::Waiting;
    std::optional<StageProgress> progress;
    std::int64_t secondsIntoTest = 0;
    int stillRunning = 0;
    int pupils = 0;
};

// session may be null (no test yet).
BoardFigures boardFigures(const TestSession* session, const std::vector<PupilId>& pupils,
                          std::int64_t activeNs);
