// SPDX-License-Identifier: GPL-3.0-or-later
#include "StageSpeed.h"

#include <algorithm>

namespace {
int clampedStage(int stage) {
    return std::clamp(stage, StageIntervalTable::FirstStage, StageIntervalTable::LastStage);
}
} // namespace

double stageSpeedKmh(const StageIntervalTable& schedule, int stage) {
    // 20 m per shuttle: metres per millisecond × 3600 = km/h, i.e. 72 000 / ms.
    return ShuttleMetres * 3600.0 / timerIntervalMs(schedule[clampedStage(stage)]);
}

std::int64_t shuttleNs(const StageIntervalTable& schedule, int stage) {
    return std::int64_t{timerIntervalMs(schedule[clampedStage(stage)])} * 1'000'000;
}
