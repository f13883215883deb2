// SPDX-License-Identifier: GPL-3.0-or-later
#include "VirtualTimeBase.h"

#include <algorithm>
#include <limits>

namespace {

// Turns a virtual nanosecond clock into counter readings and timers that run on the caller's
// thread. Each timer attaches itself to its time base when built and detaches when destroyed, so
// the base must outlive its timers. Advancing the clock repeatedly asks the attached timers for
// their due times, moves to the earliest and fires it, and the handler may read the clock, use up
// time or set timers again before the next search.
constexpr std::int64_t NsPerSecond = 1'000'000'000;
constexpr std::int64_t NsPerMs = 1'000'000;

// Counts and nanoseconds are scaled through 128 bits: a 64-bit product would overflow.
__extension__ using Wide = __int128;

class VirtualIntervalTimer final : public IntervalTimer, public VirtualTimeBase::Schedulable {
public:
    explicit VirtualIntervalTimer(VirtualTimeBase& base) : m_base(base) { m_base.attach(this); }
    ~VirtualIntervalTimer() override { m_base.detach(this); }

    void setInterval(int milliseconds) override {
        // Setting the same value again leaves the running period alone; only a real change
        // restarts it.
        if (milliseconds == m_interval)
            return;
        m_interval = milliseconds;
        if (m_enabled)
            m_dueNs = periodStart() + periodNs();
    }
    int interval() const override { return m_interval; }
    void setEnabled(bool enabled) override {
        if (enabled == m_enabled)
            return;
        m_enabled = enabled;
        if (enabled)
            m_dueNs = periodStart() + periodNs();
    }
    bool isEnabled() const override { return m_enabled; }
    CounterValue dueCount() const override { return m_base.countAt(m_deliveredNs); }

    bool pending(std::int64_t& dueNs) const override {
        dueNs = m_dueNs;
        // An interval of 0 keeps an enabled timer silent, and so fire() never divides by a zero
        // period.
        return m_enabled && m_interval > 0;
    }
    void fire() override {
        const std::int64_t period = periodNs();
        m_deliveredNs = m_dueNs;
        std::int64_t next = m_dueNs + period;
        // Ticks already missed are dropped, not replayed, and the next one lies strictly after
        // now. Due at 100 ms with a 10 ms period and the clock at 135: next is 110, plus (25 / 10
        // + 1) * 10, so 140.
        if (next <= m_base.nowNs())
            next += ((m_base.nowNs() - next) / period + 1) * period;
        m_dueNs = next;
        if (!onTick)
            return;
        // The next due time is already stored, so a handler that changes the interval or enables
        // the timer anew overrides it. The flag is cleared after the handler returns, so the
        // handler must not destroy this timer.
        m_ticking = true;
        onTick();
        m_ticking = false;
    }

private:
    std::int64_t periodNs() const { return std::int64_t{m_interval} * NsPerMs; }

    // As in production: inside this timer's own tick a fresh period counts from
    // the moment the tick was due, unless the handler has already held the
    // thread past the whole new period.
    std::int64_t periodStart() const {
        // A tick due at 1000 ms whose handler sets 30 ms is next due at 1030; if the handler first
        // consumed 40 ms, at 1070.
        if (m_ticking && m_deliveredNs + periodNs() > m_base.nowNs())
            return m_deliveredNs;
        return m_base.nowNs();
    }

    VirtualTimeBase& m_base;
    int m_interval = 0;
    bool m_enabled = false;
    bool m_ticking = false;
    std::int64_t m_dueNs = 0;
    std::int64_t m_deliveredNs = 0;
};

class VirtualDeadlineTimer final : public DeadlineTimer, public VirtualTimeBase::Schedulable {
public:
    explicit VirtualDeadlineTimer(VirtualTimeBase& base) : m_base(base) { m_base.attach(this); }
    ~VirtualDeadlineTimer() override { m_base.detach(this); }

    void armAt(CounterValue due) override {
        // A count already past becomes due now, so the next advance fires it, even one of zero
        // length.
        m_dueNs = std::max(m_base.nowNs(), m_base.nsAtCount(due));
        m_armed = true;
    }
    void cancel() override { m_armed = false; }
    bool isArmed() const override { return m_armed; }

    bool pending(std::int64_t& dueNs) const override {
        dueNs = m_dueNs;
        return m_armed;
    }
    void fire() override {
        // Disarmed before the call, so that the handler can arm it again.
        m_armed = false;
        if (onTimeout)
            onTimeout();
    }

private:
    VirtualTimeBase& m_base;
    bool m_armed = false;
    std::int64_t m_dueNs = 0;
};

} // namespace

VirtualTimeBase::VirtualTimeBase(std::int64_t countsPerSecond, std::int64_t startNs)
    : m_frequency(countsPerSecond), m_nowNs(startNs) {}

VirtualTimeBase::~VirtualTimeBase() = default;

bool VirtualTimeBase::queryFrequency(std::int64_t& countsPerSecond) const {
    countsPerSecond = m_frequency;
    return m_frequency != 0;
}

CounterValue VirtualTimeBase::readCounter() const noexcept {
    return countAt(m_nowNs);
}

CounterValue VirtualTimeBase::countAt(std::int64_t ns) const {
    return static_cast<CounterValue>(static_cast<Wide>(ns) * m_frequency / NsPerSecond);
}

std::int64_t VirtualTimeBase::nsAtCount(CounterValue count) const {
    // Without a counter no count is ever reached, so the moment lies as far off as the type
    // allows.
    if (m_frequency == 0)
        return std::numeric_limits<std::int64_t>::max();
    const Wide scaled = static_cast<Wide>(count) * NsPerSecond;
    // Rounds up, as countAt() rounds down. At 3 counts per second, count 1 gives 333333334 ns; one
    // nanosecond less would still read 0.
    return static_cast<std::int64_t>((scaled + m_frequency - 1) / m_frequency);
}

std::unique_ptr<IntervalTimer> VirtualTimeBase::createIntervalTimer() {
    return std::make_unique<VirtualIntervalTimer>(*this);
}

std::unique_ptr<DeadlineTimer> VirtualTimeBase::createDeadlineTimer() {
    return std::make_unique<VirtualDeadlineTimer>(*this);
}

void VirtualTimeBase::advanceTo(std::int64_t targetNs) {
    for (;;) {
        Schedulable* next = nullptr;
        std::int64_t nextDue = 0;
        // Searched afresh after each firing, since a handler may arm, create or destroy timers.
        // The strict comparison lets the first attached win a tie.
        for (Schedulable* timer : m_timers) {
            std::int64_t due = 0;
            if (timer->pending(due) && due <= targetNs && (next == nullptr || due < nextDue)) {
                next = timer;
                nextDue = due;
            }
        }
        if (next == nullptr)
            break;
        // A handler that consumed time makes later ticks late, never early.
        m_nowNs = std::max(m_nowNs, nextDue);
        next->fire();
    }
    // Handlers may have consumed time beyond the target; the clock does not go back.
    m_nowNs = std::max(m_nowNs, targetNs);
}

void VirtualTimeBase::attach(Schedulable* timer) {
    m_timers.push_back(timer);
}

void VirtualTimeBase::detach(Schedulable* timer) {
    m_timers.erase(std::remove(m_timers.begin(), m_timers.end(), timer), m_timers.end());
}
