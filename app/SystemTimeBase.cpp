/*
 * Supplies time to the program as nanosecond counts of the monotonic clock, with repeating and
 * one-shot timers that run on the Qt event loop. Both timers go through the same helper: a Qt
 * timer wakes the loop a lead time early, the thread sleeps until the absolute deadline, and then
 * the callback runs. Deadlines and clock readings share one unit, so they can be subtracted
 * directly.
 */
#include "SystemTimeBase.h"

#include <QTimer>

#include <cerrno>
#include <ctime>
#include <sys/prctl.h>

namespace {

constexpr std::int64_t NsPerMs = 1'000'000;

// Arms a single-shot Qt timer `lead` before `due`, then sleeps out the rest so
// that the callback runs at the deadline itself.
class PreciseShot {
public:
    PreciseShot(std::chrono::microseconds lead, std::function<void()> fire)
        : m_leadNs(std::chrono::duration_cast<std::chrono::nanoseconds>(lead).count()),
          m_fire(std::move(fire)) {
        m_timer.setSingleShot(true);
        m_timer.setTimerType(Qt::PreciseTimer);
        // The connection ends when m_timer is destroyed, so the captured this is not used after
        // the object is gone.
        QObject::connect(&m_timer, &QTimer::timeout, [this] {
            SystemTimeBase::sleepUntil(m_due);
            m_fire();
        });
    }

    void armAt(CounterValue due) {
        m_due = due;
        // With a 3 ms lead, a deadline 1000 ms away starts the Qt timer at about 997 ms. A
        // deadline nearer than the lead, or already past, gives 0 and fires on a coming pass of
        // the event loop.
        const std::int64_t wait = due - m_leadNs - SystemTimeBase::now();
        // Round down: an early wake-up is slept out, a late one is not recoverable.
        m_timer.start(static_cast<int>(std::max<std::int64_t>(0, wait / NsPerMs)));
    }
    void cancel() { m_timer.stop(); }
    bool isActive() const { return m_timer.isActive(); }
    CounterValue due() const { return m_due; }

private:
    QTimer m_timer;
    std::int64_t m_leadNs;
    std::function<void()> m_fire;
    CounterValue m_due = 0;
};

class QtIntervalTimer final : public IntervalTimer {
public:
    explicit QtIntervalTimer(std::chrono::microseconds lead) : m_shot(lead, [this] { fire(); }) {}

    void setInterval(int milliseconds) override {
        if (milliseconds == m_interval)
            return;
        m_interval = milliseconds;
        // A new interval on a running timer drops the armed deadline and counts a full period from
        // now; setting the same value leaves the schedule alone.
        if (m_enabled)
            restart();
    }
    int interval() const override { return m_interval; }

    void setEnabled(bool enabled) override {
        if (enabled == m_enabled)
            return;
        m_enabled = enabled;
        if (enabled)
            restart();
        else
            m_shot.cancel();
    }
    bool isEnabled() const override { return m_enabled; }
    CounterValue dueCount() const override { return m_deliveredDue; }

private:
    void restart() {
        m_shot.cancel();
        // Only a positive interval is armed, which also keeps fire() from dividing by a zero
        // period.
        if (m_interval > 0)
            m_shot.armAt(SystemTimeBase::now() + periodNs());
    }
    std::int64_t periodNs() const { return std::int64_t{m_interval} * NsPerMs; }

    void fire() {
        const CounterValue due = m_shot.due();
        // The next period is measured from this deadline, not from when the tick
        // ran, so the schedule never drifts; ticks already missed are skipped.
        CounterValue next = due + periodNs();
        const CounterValue now = SystemTimeBase::now();
        // With a 1000 ms period, due at 5000 and now at 7300, next goes from 6000 to 8000.
        if (next <= now)
            next += ((now - next) / periodNs() + 1) * periodNs();
        // Armed before onTick, so a handler that disables the timer or changes its interval has
        // the last word.
        m_shot.armAt(next);
        // Kept apart because m_shot.due() already holds the next deadline while onTick runs.
        m_deliveredDue = due;
        if (onTick)
            onTick();
    }

    PreciseShot m_shot;
    int m_interval = 0;
    bool m_enabled = false;
    CounterValue m_deliveredDue = 0;
};

class QtDeadlineTimer final : public DeadlineTimer {
public:
    explicit QtDeadlineTimer(std::chrono::microseconds lead)
        : m_shot(lead, [this] {
              if (onTimeout)
                  onTimeout();
          }) {}

    void armAt(CounterValue due) override { m_shot.armAt(due); }
    void cancel() override { m_shot.cancel(); }
    bool isArmed() const override { return m_shot.isActive(); }

private:
    PreciseShot m_shot;
};

} // namespace

// Timer slack belongs to the calling thread, so construct this on the thread that runs the timers.
SystemTimeBase::SystemTimeBase(std::chrono::microseconds lead) : m_lead(lead) {
    // The default 50 us timer slack would blur every settle sleep by that much.
    prctl(PR_SET_TIMERSLACK, 1UL, 0UL, 0UL, 0UL);
}

bool SystemTimeBase::queryFrequency(std::int64_t& countsPerSecond) const {
    countsPerSecond = Frequency;
    return true;
}

CounterValue SystemTimeBase::readCounter() const noexcept {
    return now();
}

CounterValue SystemTimeBase::now() noexcept {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return std::int64_t{ts.tv_sec} * Frequency + ts.tv_nsec;
}

void SystemTimeBase::sleepUntil(CounterValue due) noexcept {
    const timespec ts{static_cast<time_t>(due / Frequency), static_cast<long>(due % Frequency)};
    // The deadline is absolute, so a sleep broken by a signal resumes with the same ts.
    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &ts, nullptr) == EINTR) {
    }
}

std::unique_ptr<IntervalTimer> SystemTimeBase::createIntervalTimer() {
    return std::make_unique<QtIntervalTimer>(m_lead);
}

std::unique_ptr<DeadlineTimer> SystemTimeBase::createDeadlineTimer() {
    return std::make_unique<QtDeadlineTimer>(m_lead);
}
