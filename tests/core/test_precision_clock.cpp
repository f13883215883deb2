// SPDX-License-Identifier: GPL-3.0-or-later
#include "PrecisionClock.h"
#include "VirtualTimeBase.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

namespace {

// The two ends of the counter's range. Their distance does not fit into 64 signed bits, which the
// case without a counter below makes use of.
constexpr std::int64_t Top = std::numeric_limits<std::int64_t>::max();
constexpr std::int64_t Bottom = std::numeric_limits<std::int64_t>::min();

} // namespace

// Constructing the clock does not read the frequency. The fields stay false and zero until query()
// is called, even though the time base already has a usable counter.
TEST(PrecisionClock, HoldsNothingUntilQueried) {
    VirtualTimeBase time(3579545);
    const PrecisionClock clock(time);
    EXPECT_FALSE(clock.PrecisionTimerOK);
    EXPECT_EQ(clock.CounterFrequency, 0);
    EXPECT_EQ(clock.OneUs, 0.0);
}

// OneUs is the number of counts in a microsecond, the frequency divided by a million: 3579545
// gives 3.579545. The warning is due below one count per microsecond, so 999999 warns and 1000000
// does not. A slow counter is still usable; only frequency 0 makes PrecisionTimerOK false.
TEST(PrecisionClock, QueryAndCheckFollowTheCounter) {
    struct Row {
        std::int64_t frequency;
        bool ok;
        double oneUs;
        bool warning;
        // Null where no warning is due, and then the text is not compared. The blank at the end of
        // the other texts is part of what is expected.
        const char* text;
    };
    const Row rows[] = {
        {0, false, 0.0, true, "Warning - Precision Timer Frequency 0 "},
        {1, true, 0.000001, true, "Warning - Precision Timer Frequency 1 "},
        {999999, true, 0.999999, true, "Warning - Precision Timer Frequency 999999 "},
        {1000000, true, 1.0, false, nullptr},
        {3579545, true, 3.579545, false, nullptr},
        {10000000, true, 10.0, false, nullptr},
        {1000000000, true, 1000.0, false, nullptr},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.frequency);
        VirtualTimeBase time(row.frequency);
        PrecisionClock clock(time);
        clock.query();
        EXPECT_EQ(clock.PrecisionTimerOK, row.ok);
        EXPECT_EQ(clock.CounterFrequency, row.frequency);
        EXPECT_DOUBLE_EQ(clock.OneUs, row.oneUs);
        EXPECT_EQ(clock.warningDue(), row.warning);
        if (row.text) {
            EXPECT_EQ(clock.warningText(), row.text);
        }
    }
}

TEST(PrecisionClock, SecondsBetweenSubtractsExactlyBeforeDividing) {
    struct Row {
        const char* name;
        std::int64_t frequency;
        std::int64_t earlier;
        std::int64_t later;
        // The result is signed: from 3000000000 back to 1000000000 at a frequency of 1000000000 is
        // -2 seconds.
        long double seconds;
    };
    // Near the top of the range a double cannot hold the counts apart (its
    // step there is 2048), and dividing each count first loses the difference.
    const Row rows[] = {
        {"one second at the top", 3579545, Top - 3579545, Top, 1.0L},
        {"one second at the bottom", 3579545, Bottom, Bottom + 3579545, 1.0L},
        {"one second across zero", 3579545, -1789772, 1789773, 1.0L},
        {"one count at the top", 1000000000, Top - 1, Top, 1e-9L},
        {"backwards", 1000000000, 3000000000, 1000000000, -2.0L},
        {"same count at the top", 3579545, Top, Top, 0.0L},
        {"same count at the bottom", 3579545, Bottom, Bottom, 0.0L},
        {"same count at zero", 999999, 0, 0, 0.0L},
        {"nine seconds", 3579545, 123456789, 123456789 + 9 * 3579545, 9.0L},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        VirtualTimeBase time(row.frequency);
        PrecisionClock clock(time);
        clock.query();
        // The comparison is exact, with no tolerance. One count at 1000000000 per second has to
        // give the very long double that the literal 1e-9L stands for, which a quotient worked out
        // in double would miss.
        EXPECT_EQ(clock.SecondsBetween(row.earlier, row.later), row.seconds);
    }
}

// With frequency 0 there is nothing to divide by, so the answer is zero whatever the counts are.
// The pair from Bottom to Top also has a difference too large for 64 bits.
TEST(PrecisionClock, WithoutACounterSecondsBetweenIsZero) {
    VirtualTimeBase time(0);
    PrecisionClock clock(time);
    clock.query();
    for (const auto& [earlier, later] :
         {std::pair<std::int64_t, std::int64_t>{0, 0}, {0, 1}, {Bottom, Top}, {5, -5}})
        EXPECT_EQ(clock.SecondsBetween(earlier, later), 0.0L);
}

TEST(PrecisionClock, ReadsTheCounterOfItsTimeBase) {
    VirtualTimeBase time(3579545);
    PrecisionClock clock(time);
    clock.query();
    const CounterValue before = clock.ReadCounter();
    EXPECT_EQ(before, time.readCounter());
    // The clock has to see this advance, so it must work on the time base it was given and not on
    // a copy. 9000 ms at 3579545 counts per second are 32215905 counts, which divide back to
    // exactly 9 seconds.
    time.advanceMs(9000);
    EXPECT_EQ(clock.SecondsBetween(before, clock.ReadCounter()), 9.0L);
}
