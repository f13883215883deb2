// SPDX-License-Identifier: GPL-3.0-or-later
#include "BeepTestState.h"
#include "StageInterval.h"

#include <gtest/gtest.h>

// Checks the stage table against a written-out list of 21 stages, comparing both the stored
// seconds and the timer milliseconds worked out from them. It then tests the rounding of that
// conversion on its own and the zero start of the run state. The table reads as zeros until fill()
// is called, so the tests that need its values fill a table of their own first. In a debug build,
// the indexes just outside 0 to 20 have to end the process.
TEST(StageIntervalTable, HoldsTheScheduleAndItsTimerIntervals) {
    struct Row {
        int stage;
        float seconds;
        int beepMs;
    };
    const Row rows[] = {
        {0, 2.0f, 2000},  {1, 9.0f, 9000},  {2, 8.5f, 8500},  {3, 8.0f, 8000},  {4, 7.6f, 7600},
        {5, 7.2f, 7200},  {6, 6.9f, 6900},  {7, 6.6f, 6600},  {8, 6.3f, 6300},  {9, 6.0f, 6000},
        {10, 5.8f, 5800}, {11, 5.5f, 5500}, {12, 5.3f, 5300}, {13, 5.1f, 5100}, {14, 5.0f, 5000},
        {15, 4.8f, 4800}, {16, 4.7f, 4700}, {17, 4.5f, 4500}, {18, 4.4f, 4400}, {19, 4.2f, 4200},
        {20, 4.1f, 4100},
    };
    StageIntervalTable table;
    for (const Row& row : rows)
        EXPECT_EQ(table[row.stage], 0.0f) << "the table is empty until filled";
    table.fill();
    // Fatal, unlike the checks in the loop: the rows cover the whole table only if both have the
    // same length.
    ASSERT_EQ(std::size(rows), table.values().size());
    for (const Row& row : rows) {
        SCOPED_TRACE(row.stage);
        EXPECT_EQ(table[row.stage], row.seconds);
        EXPECT_EQ(timerIntervalMs(table[row.stage]), row.beepMs);
    }
    // Single precision, as stored: 7.6 is held as 7.599999904632568.
    EXPECT_EQ(static_cast<double>(table[4]), 7.599999904632568);
    // The kick-off timer at stage 1 is one fiftieth of 9 s.
    EXPECT_EQ(timerIntervalMs(table[1], GfxTimerFactor), 180);
}

// The tie rows use seconds and factors that binary holds exactly, so the product really lands on a
// half: 0.5 x 0.125 x 1000 is 62.5. Rounding halves up would give 63 and 313. The last two rows
// catch truncation: 4.1f is slightly below 4.1, so its product is just under 82 and would be cut
// to 81.
TEST(TimerIntervalMs, RoundsToNearestWithTiesToEven) {
    struct Row {
        float seconds;
        long double factor;
        int expected;
    };
    const Row rows[] = {
        {0.5f, 0.125L, 62},  // 62.5 exactly: the tie goes to the even 62
        {1.5f, 0.125L, 188}, // 187.5 exactly: to the even 188
        {2.5f, 0.125L, 312}, // 312.5 exactly: to the even 312
        {0.75f, 0.125L, 94}, // 93.75
        {4.1f, 0.02L, 82},   // stage 20 kick-off
        {7.6f, 1.0L, 7600},
    };
    for (const Row& row : rows)
        EXPECT_EQ(timerIntervalMs(row.seconds, row.factor), row.expected)
            << row.seconds << " x " << static_cast<double>(row.factor);
}

TEST(BeepTestState, StartsAllZero) {
    const BeepTestState state;
    EXPECT_EQ(state.Stage, 0);
    EXPECT_FALSE(state.StageAdvancePending);
    EXPECT_FALSE(state.TestRunning);
    EXPECT_FALSE(state.TestPaused);
    EXPECT_EQ(state.ShuttleStartCount, 0);
    EXPECT_EQ(state.FrameStartCount, 0);
    EXPECT_EQ(state.ShuttleElapsed, 0.0f);
    EXPECT_EQ(state.RunnerPose, 0);
    EXPECT_EQ(state.RunnerX, 0);
    EXPECT_EQ(state.RunnerY, 0);
    EXPECT_EQ(state.RunnerDirection, 0);
    EXPECT_EQ(state.KickCount, 0);
}

#ifndef QT_NO_DEBUG
TEST(StageIntervalTableDeathTest, ReadingPastEitherEndStopsADebugBuild) {
    // This style runs the test program afresh for the dying child instead of only forking, so
    // threads already running here cannot upset it.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    StageIntervalTable table;
    table.fill();
    // Stage 20 is the last, so 21 is the first index past the end.
    EXPECT_DEATH((void)table[21], "out of range");
    EXPECT_DEATH((void)table[-1], "out of range");
}
#endif
