// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "TimeBase.h"

#include <chrono>
#include <memory>

// Production time: CLOCK_MONOTONIC in nanoseconds as the counter, and timers
// whose deadlines are watched by a timing thread of their own, so ticks land on
// their exact schedule instead of the millisecond or so that a plain Qt timer
// is late, and the window's thread never sleeps waiting for one.
//
// The timing thread (real-time priority where the system grants it) sleeps to
// each deadline and hands it to the thread that made the time base as a posted
// event of high priority, which overtakes pending paints. A tick of an interval
// timer is handed over a little early and its last stretch is waited out there
// by reading the clock; while that thread waits for it, it runs at real-time
// priority as well when the timing thread has it, so that another busy process
// cannot take the processor from it in the moment the tick is due. Deadlines
// are served in the order they are due, so a frame that is due later never
// holds up a tick that is due sooner. The timers must not outlive the time
// base that made them.
//
// Diagnostics: with BEEPTEST_TIMING_TRACE=FILE in the environment, every
// deadline served, every long stretch of the event loop and a summary at the
// end are written to FILE (see SystemTimeBase.cpp for the records).
class SystemTimeBase final : public TimeBase {
public:
    static constexpr std::int64_t Frequency = 1'000'000'000;

    // Accepted for callers written for the earlier design, which woke the
    // window's thread this long before each deadline; the timing thread needs
    // no lead, so it is not used.
    static constexpr std::chrono::microseconds DefaultLead{8000};

    // The last stretch before an interval timer's tick is waited out on the
    // window's thread by reading the clock instead of sleeping, because waking
    // from a sleep takes 0.07 ms typically and up to 2 ms on a shared machine,
    // and the log measures every shuttle tick. It costs up to 2 ms of processor
    // time per tick, a few a minute. Deadline timers (the runner's frames,
    // several a second, good to a millisecond) are handed over when due.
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

    // How the timers kept up: deadlines served, and how many of them the
    // window's thread reached more than 0.1 ms after they were due (the timing
    // thread woken late, or the window's thread busy or without a processor),
    // and by how much at worst.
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
