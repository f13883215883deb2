// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "ScoreboardState.h"
#include "TestSession.h"

#include <cstdint>
#include <vector>

// The scoreboard's figures from the session; session may be null (no test yet).
ScoreboardState boardFigures(const TestSession* session, const std::vector<PupilId>& pupils,
                             std::int64_t activeNs);
