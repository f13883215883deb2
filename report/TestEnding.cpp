// SPDX-License-Identifier: GPL-3.0-or-later
#include "TestEnding.h"

#include "StageInterval.h"

#include <cstdint>

namespace {

constexpr std::int64_t MinuteMs = 60'000;

} // namespace

std::array<int, 21> undisturbedShuttles() {
    StageIntervalTable table;
    table.fill();
    std::array<int, 21> counts{};
    std::int64_t lastBeep = 0, minute = MinuteMs;
    int stage = StageIntervalTable::FirstStage;
    for (;;) {
        const std::int64_t beep = lastBeep + timerIntervalMs(table[stage]);
        if (minute < beep) {
            // The minute ends before the next beep, which then moves the stage on
            // (after the last stage the minute ends the test).
            if (stage == StageIntervalTable::LastStage)
                return counts;
            minute += MinuteMs;
            ++counts[static_cast<std::size_t>(stage)];
            lastBeep = beep;
            ++stage;
            continue;
        }
        ++counts[static_cast<std::size_t>(stage)];
        lastBeep = beep;
    }
}

TestEnding endingOf(const LoggedTest& test) {
    TestEnding ending;
    switch (test.end) {
    case LoggedTest::End::Completed:
        ending.kind = TestEnding::Kind::Completed;
        break;
    case LoggedTest::End::Stopped:
        ending.kind = TestEnding::Kind::Stopped;
        break;
    case LoggedTest::End::EndOfLog:
        ending.kind = TestEnding::Kind::Closed;
        break;
    }
    if (test.shuttles.empty())
        return ending;
    ending.stage = test.shuttles.back().stage;
    ending.shuttle = test.shuttles.back().inStage;

    static const std::array<int, 21> undisturbed = undisturbedShuttles();
    for (std::size_t i = 0; i < test.shuttles.size();) {
        const int stage = test.shuttles[i].stage;
        int count = 0;
        long double seconds = 0;
        for (; i < test.shuttles.size() && test.shuttles[i].stage == stage; ++i) {
            ++count;
            seconds += test.shuttles[i].seconds;
        }
        // A stage the test went on from, or the last stage of a completed test,
        // ran all its shuttles; the stage a test was stopped in ran some.
        const bool whole = i < test.shuttles.size() || ending.kind == TestEnding::Kind::Completed;
        const int expected = undisturbed[static_cast<std::size_t>(stage)];
        if (count > expected || (whole && count != expected)) {
            ending.interruption = TestEnding::Interruption{stage, count, expected, seconds,
                                                           static_cast<long double>(expected) *
                                                               scheduledSeconds(stage)};
            break;
        }
    }
    return ending;
}
