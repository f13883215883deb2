// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <array>

// Shuttle time in seconds for each stage, 0 to 20, in single precision. Stage 0
// is what the animation sees before the first test starts; a test runs 1 to 20.
class StageIntervalTable {
public:
    static constexpr int FirstStage = 1;
    static constexpr int LastStage = 20;
    static constexpr int Entries = LastStage + 1;

    // All zeros until the start-up fills the table.
    void fill();

    // Reading past either end is a programming error: debug builds stop on it,
    // release builds clamp so that a shipped program never reads stray memory.
    float operator[](int stage) const;

    const std::array<float, Entries>& values() const { return m_values; }

private:
    std::array<float, Entries> m_values{};
};

// The timer interval, in milliseconds, for a shuttle time: seconds × 1000 × factor
// in extended precision, rounded to the nearest integer with ties to even.
int timerIntervalMs(float seconds, long double factor = 1.0L);

// The animation kick-off's share of a shuttle (one fiftieth).
inline constexpr long double GfxTimerFactor = 0.02L;
