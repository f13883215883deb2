// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "StageInterval.h"

#include <cstdint>

// The running speed of a stage in this program's own schedule: 20 m in the
// shuttle time the program's timer actually runs (its whole milliseconds), in km/h.
// Stage 1 (9.0 s) is 8.0 km/h, stage 20 (4.1 s) about 17.56 km/h.
double stageSpeedKmh(const StageIntervalTable& schedule, int stage);

// The length of one shuttle of a stage as the test's timer runs it, in ns.
std::int64_t shuttleNs(const StageIntervalTable& schedule, int stage);

inline constexpr int ShuttleMetres = 20;
