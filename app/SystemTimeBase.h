#pragma once

#include "TimeBase.h"

#include <chrono>

// Production time: CLOCK_MONOTONIC in nanoseconds as the counter, and Qt timers
// that are armed a little before each deadline and then sleep out the rest on
// the monotonic clock, so ticks land on their exact schedule instead of the
// millisecond or so that a plain Qt timer is late.
class SystemTimeBase final : public TimeBase {
public:
    static constexpr std::int64_t Frequency = 1'000'000'000;

    // How early the Qt timer is armed before a deadline; the remainder is slept
    // out precisely. Larger values ride out a busier machine at the cost of
    // blocking the event loop that much longer per tick.
    static constexpr std::chrono::microseconds DefaultLead{3000};

    explicit SystemTimeBase(std::chrono::microseconds lead = DefaultLead);

    bool queryFrequency(std::int64_t& countsPerSecond) const override;
    CounterValue readCounter() const noexcept override;
    std::unique_ptr<IntervalTimer> createIntervalTimer() override;
    std::unique_ptr<DeadlineTimer> createDeadlineTimer() override;

    static CounterValue now() noexcept;
    // Sleeps until the monotonic clock reaches due; returns at once if it has.
    static void sleepUntil(CounterValue due) noexcept;

private:
    std::chrono::microseconds m_lead;
};
