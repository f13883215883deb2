#pragma once

#include "TimeBase.h"

#include <chrono>
#include <memory>

// Production time: CLOCK_MONOTONIC in nanoseconds as the counter, and Qt timers
// that are armed a little before each deadline and then wait out the rest on
// the monotonic clock, so ticks land on their exact schedule instead of the
// millisecond or so that a plain Qt timer is late.
//
// All timers of one time base share one waiter: whichever Qt timer wakes first,
// the deadlines that fall within the lead are served in the order they are due,
// so a frame that is due later never holds up a tick that is due sooner. The
// timers must not outlive the time base that made them.
class SystemTimeBase final : public TimeBase {
public:
    static constexpr std::int64_t Frequency = 1'000'000'000;

    // How early the Qt timer is armed before a deadline; the remainder is waited
    // out precisely. It must cover how late a Qt timer can be, which with one
    // core kept busy reaches several milliseconds; the price is the event loop
    // blocked for up to that long per deadline.
    static constexpr std::chrono::microseconds DefaultLead{8000};

    // The last stretch before an interval timer's tick is waited out by reading
    // the clock instead of sleeping, because waking from a sleep takes 0.07 ms
    // typically and up to 2 ms on a shared machine, and the log measures every
    // shuttle tick. It costs 2 ms of processor time per tick, a few a minute.
    // Deadline timers (the runner's frames, several a second, good to a
    // millisecond) only sleep.
    static constexpr std::chrono::microseconds DefaultSpin{2000};

    explicit SystemTimeBase(std::chrono::microseconds lead = DefaultLead,
                            std::chrono::microseconds spin = DefaultSpin);
    ~SystemTimeBase() override;
    SystemTimeBase(const SystemTimeBase&) = delete;
    SystemTimeBase& operator=(const SystemTimeBase&) = delete;

    bool queryFrequency(std::int64_t& countsPerSecond) const override;
    CounterValue readCounter() const noexcept override;
    std::unique_ptr<IntervalTimer> createIntervalTimer() override;
    std::unique_ptr<DeadlineTimer> createDeadlineTimer() override;

    // How the Qt timers kept up: deadlines served, and how many of them were
    // reached only after they were due (a Qt timer later than the lead, or the
    // thread busy with something else), and by how much at worst.
    struct Stats {
        std::int64_t deadlines = 0;
        std::int64_t lateWakes = 0;
        std::int64_t worstLateWakeNs = 0;
    };
    Stats stats() const;

    static CounterValue now() noexcept;
    // Sleeps until the monotonic clock reaches due; returns at once if it has.
    static void sleepUntil(CounterValue due) noexcept;

    class Waiter;

private:
    std::unique_ptr<Waiter> m_waiter;
};
