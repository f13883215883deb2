// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <functional>
#include <memory>

// One reading of the high-resolution counter, in counter units.
using CounterValue = std::int64_t;

// A window-system style interval timer. While enabled with a non-zero interval it
// ticks once per interval. Enabling it, or giving it a different interval while it
// runs, starts a fresh period from that moment; enabling it again or setting the
// interval it already has changes nothing; a disabled timer never ticks; ticks
// that could not be delivered in time are dropped, never made up later.
class IntervalTimer {
public:
    virtual ~IntervalTimer() = default;

    virtual void setInterval(int milliseconds) = 0;
    virtual int interval() const = 0;
    virtual void setEnabled(bool enabled) = 0;
    virtual bool isEnabled() const = 0;

    // The counter value at which the tick now being delivered was due. Only
    // meaningful inside onTick; lets a handler place work on the exact schedule
    // even when the tick itself arrives a little late.
    virtual CounterValue dueCount() const = 0;

    std::function<void()> onTick;
};

// A one-shot timer armed for an absolute counter value.
class DeadlineTimer {
public:
    virtual ~DeadlineTimer() = default;

    // Replaces any earlier arming. A deadline already past fires at once.
    virtual void armAt(CounterValue due) = 0;
    virtual void cancel() = 0;
    virtual bool isArmed() const = 0;

    std::function<void()> onTimeout;
};

// The seam for everything time-driven: the counter and the timers that run on it.
// Production binds it to the monotonic clock and Qt's timers; tests bind it to a
// virtual clock that they advance by hand.
class TimeBase {
public:
    virtual ~TimeBase() = default;

    // Reports whether a high-resolution counter exists and stores its frequency
    // in counts per second (0 when there is none).
    virtual bool queryFrequency(std::int64_t& countsPerSecond) const = 0;

    // Must not allocate or lock: it is read on every animation pass.
    virtual CounterValue readCounter() const noexcept = 0;

    virtual std::unique_ptr<IntervalTimer> createIntervalTimer() = 0;
    virtual std::unique_ptr<DeadlineTimer> createDeadlineTimer() = 0;
};
