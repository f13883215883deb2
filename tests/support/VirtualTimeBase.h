// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "TimeBase.h"

#include <cstdint>
#include <vector>

// Deterministic time for tests: a virtual nanosecond clock that only moves when
// the test advances it. Due timers fire in time order (ties in creation order)
// with the clock set to their exact deadline, so a 20-minute test runs in
// milliseconds and produces the same log every time.
class VirtualTimeBase final : public TimeBase {
public:
    // countsPerSecond 0 models a machine without a high-resolution counter.
    explicit VirtualTimeBase(std::int64_t countsPerSecond = 1'000'000'000,
                             std::int64_t startNs = 1'000'000'000);
    ~VirtualTimeBase() override;

    bool queryFrequency(std::int64_t& countsPerSecond) const override;
    CounterValue readCounter() const noexcept override;
    std::unique_ptr<IntervalTimer> createIntervalTimer() override;
    std::unique_ptr<DeadlineTimer> createDeadlineTimer() override;

    std::int64_t nowNs() const { return m_nowNs; }
    CounterValue countAt(std::int64_t ns) const;
    std::int64_t nsAtCount(CounterValue count) const; // first ns whose reading is >= count

    // Fires every timer due up to and including the target, then sets the clock there.
    void advanceTo(std::int64_t targetNs);
    void advanceBy(std::int64_t ns) { advanceTo(m_nowNs + ns); }
    void advanceMs(std::int64_t ms) { advanceBy(ms * 1'000'000); }
    // Moves the clock without firing anything: models a handler that takes time.
    void consume(std::int64_t ns) { m_nowNs += ns; }

    // Timers report in; tests have no reason to call these.
    struct Schedulable {
        virtual ~Schedulable() = default;
        virtual bool pending(std::int64_t& dueNs) const = 0;
        virtual void fire() = 0;
    };
    void attach(Schedulable* timer);
    void detach(Schedulable* timer);

private:
    std::int64_t m_frequency;
    std::int64_t m_nowNs;
    std::vector<Schedulable*> m_timers;
};
