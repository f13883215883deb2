// SPDX-License-Identifier: GPL-3.0-or-later
#include "StageInterval.h"

#include <QtGlobal>

#include <algorithm>
#include <cfenv>
#include <cmath>

namespace {
constexpr std::array<float, StageIntervalTable::Entries> Schedule{
    2.0f, 9.0f, 8.5f, 8.0f, 7.6f, 7.2f, 6.9f, 6.6f, 6.3f, 6.0f, 5.8f,
    5.5f, 5.3f, 5.1f, 5.0f, 4.8f, 4.7f, 4.5f, 4.4f, 4.2f, 4.1f,
};
}

void StageIntervalTable::fill() {
    m_values = Schedule;
}

float StageIntervalTable::operator[](int stage) const {
    Q_ASSERT_X(stage >= 0 && stage <= LastStage, "StageInterval", "stage index out of range");
    return m_values[static_cast<std::size_t>(std::clamp(stage, 0, LastStage))];
}

int timerIntervalMs(float seconds, long double factor) {
    const long double ms = static_cast<long double>(seconds) * 1000.0L * factor;
    // nearbyintl follows the current rounding mode, which is ties-to-even unless
    // someone changed it; make that explicit rather than assumed.
    const int saved = std::fegetround();
    std::fesetround(FE_TONEAREST);
    const long double rounded = std::nearbyintl(ms);
    std::fesetround(saved);
    return static_cast<int>(rounded);
}
