#include "SystemTimeBase.h"

#include <QTimer>

#include <algorithm>
#include <cerrno>
#include <ctime>
#include <sys/prctl.h>
#include <vector>

namespace {

constexpr std::int64_t NsPerMs = 1'000'000;

std::int64_t toNs(std::chrono::microseconds span) {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(span).count();
}

} // namespace

// One deadline: a single-shot Qt timer that wakes the waiter `lead` before it.
class PreciseShot {
public:
    PreciseShot(SystemTimeBase::Waiter& waiter, bool spin, std::function<void()> fire);
    ~PreciseShot();
    PreciseShot(const PreciseShot&) = delete;
    PreciseShot& operator=(const PreciseShot&) = delete;

    void armAt(CounterValue due);
    void cancel() {
        m_armed = false;
        m_timer.stop();
    }
    bool isActive() const { return m_armed; }
    CounterValue due() const { return m_due; }

private:
    friend class SystemTimeBase::Waiter;
    void wakeAhead();

    SystemTimeBase::Waiter& m_waiter;
    bool m_spin;
    std::function<void()> m_fire;
    QTimer m_timer;
    CounterValue m_due = 0;
    bool m_armed = false;
    std::uint64_t m_round = 0; // the wake-up that served it last
};

// Serves every deadline of one time base on the thread of its event loop.
class SystemTimeBase::Waiter {
public:
    Waiter(std::chrono::microseconds lead, std::chrono::microseconds spin)
        : m_leadNs(toNs(lead)), m_spinNs(toNs(spin)) {}

    std::int64_t leadNs() const { return m_leadNs; }
    void add(PreciseShot* shot) { m_shots.push_back(shot); }
    void remove(PreciseShot* shot) { std::erase(m_shots, shot); }
    const Stats& stats() const { return m_stats; }

    // A Qt timer went off: serve, earliest first, every deadline close enough
    // that its own Qt timer could be about to go off. A callback may arm, cancel
    // or run an event loop that comes back in here, so the list is looked at
    // afresh for every deadline. Each timer is served once per wake-up, so a
    // period shorter than the lead cannot keep the event loop from running.
    void wake() {
        const std::uint64_t round = ++m_rounds;
        for (;;) {
            // The Qt timers are armed to the millisecond below, hence the extra one.
            const CounterValue now = SystemTimeBase::now();
            const CounterValue horizon = now + m_leadNs + NsPerMs;
            PreciseShot* next = nullptr;
            for (PreciseShot* shot : m_shots)
                if (shot->m_armed && shot->m_due <= horizon && shot->m_round != round &&
                    (next == nullptr || shot->m_due < next->m_due))
                    next = shot;
            if (next == nullptr)
                break;
            next->cancel();
            next->m_round = round;
            ++m_stats.deadlines;
            if (now > next->m_due) {
                ++m_stats.lateWakes;
                m_stats.worstLateWakeNs = std::max(m_stats.worstLateWakeNs, now - next->m_due);
            }
            settle(next->m_due, next->m_spin);
            next->m_fire();
        }
        // A deadline whose Qt timer went off while another was being served is
        // still waiting for its turn: wake for it again.
        for (PreciseShot* shot : m_shots)
            if (shot->m_armed && !shot->m_timer.isActive())
                shot->wakeAhead();
    }

private:
    void settle(CounterValue due, bool spin) const {
        if (!spin || m_spinNs <= 0) {
            SystemTimeBase::sleepUntil(due);
            return;
        }
        SystemTimeBase::sleepUntil(due - m_spinNs);
        while (SystemTimeBase::now() < due) {
        }
    }

    std::int64_t m_leadNs;
    std::int64_t m_spinNs;
    std::vector<PreciseShot*> m_shots;
    std::uint64_t m_rounds = 0;
    Stats m_stats;
};

PreciseShot::PreciseShot(SystemTimeBase::Waiter& waiter, bool spin, std::function<void()> fire)
    : m_waiter(waiter), m_spin(spin), m_fire(std::move(fire)) {
    m_timer.setSingleShot(true);
    m_timer.setTimerType(Qt::PreciseTimer);
    QObject::connect(&m_timer, &QTimer::timeout, [this] { m_waiter.wake(); });
    m_waiter.add(this);
}

PreciseShot::~PreciseShot() {
    m_waiter.remove(this);
}

void PreciseShot::armAt(CounterValue due) {
    m_due = due;
    m_armed = true;
    wakeAhead();
}

void PreciseShot::wakeAhead() {
    const std::int64_t wait = m_due - m_waiter.leadNs() - SystemTimeBase::now();
    // Round down: an early wake-up is waited out, a late one is not recoverable.
    m_timer.start(static_cast<int>(std::max<std::int64_t>(0, wait / NsPerMs)));
}

namespace {

class QtIntervalTimer final : public IntervalTimer {
public:
    explicit QtIntervalTimer(SystemTimeBase::Waiter& waiter)
        : m_shot(waiter, true, [this] { fire(); }) {}

    void setInterval(int milliseconds) override {
        if (milliseconds == m_interval)
            return;
        m_interval = milliseconds;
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
        if (m_interval > 0)
            m_shot.armAt(periodStart() + periodNs());
    }
    std::int64_t periodNs() const { return std::int64_t{m_interval} * NsPerMs; }

    // A fresh period starts now; inside the handler of this timer's own tick,
    // "now" is the moment that tick was due, so a handler that changes the
    // interval (a new stage) does not push the schedule back by however late
    // the tick was handled. A handler held up past a whole period starts it now.
    CounterValue periodStart() const {
        const CounterValue now = SystemTimeBase::now();
        if (m_ticking && m_deliveredDue + periodNs() > now)
            return m_deliveredDue;
        return now;
    }

    void fire() {
        const CounterValue due = m_shot.due();
        // The next period is measured from this deadline, not from when the tick
        // ran, so the schedule never drifts; ticks already missed are skipped.
        CounterValue next = due + periodNs();
        const CounterValue now = SystemTimeBase::now();
        if (next <= now)
            next += ((now - next) / periodNs() + 1) * periodNs();
        m_shot.armAt(next);
        m_deliveredDue = due;
        if (!onTick)
            return;
        struct Ticking {
            bool& flag;
            explicit Ticking(bool& f) : flag(f) { flag = true; }
            ~Ticking() { flag = false; }
            Ticking(const Ticking&) = delete;
            Ticking& operator=(const Ticking&) = delete;
        } ticking(m_ticking);
        onTick();
    }

    PreciseShot m_shot;
    int m_interval = 0;
    bool m_enabled = false;
    bool m_ticking = false;
    CounterValue m_deliveredDue = 0;
};

class QtDeadlineTimer final : public DeadlineTimer {
public:
    explicit QtDeadlineTimer(SystemTimeBase::Waiter& waiter)
        : m_shot(waiter, false, [this] {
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

SystemTimeBase::SystemTimeBase(std::chrono::microseconds lead, std::chrono::microseconds spin)
    : m_waiter(std::make_unique<Waiter>(lead, spin)) {
    // The default 50 us timer slack would blur every settle sleep by that much.
    prctl(PR_SET_TIMERSLACK, 1UL, 0UL, 0UL, 0UL);
}

SystemTimeBase::~SystemTimeBase() = default;

bool SystemTimeBase::queryFrequency(std::int64_t& countsPerSecond) const {
    countsPerSecond = Frequency;
    return true;
}

CounterValue SystemTimeBase::readCounter() const noexcept {
    return now();
}

SystemTimeBase::Stats SystemTimeBase::stats() const {
    return m_waiter->stats();
}

CounterValue SystemTimeBase::now() noexcept {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return std::int64_t{ts.tv_sec} * Frequency + ts.tv_nsec;
}

void SystemTimeBase::sleepUntil(CounterValue due) noexcept {
    const timespec ts{static_cast<time_t>(due / Frequency), static_cast<long>(due % Frequency)};
    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &ts, nullptr) == EINTR) {
    }
}

std::unique_ptr<IntervalTimer> SystemTimeBase::createIntervalTimer() {
    return std::make_unique<QtIntervalTimer>(*m_waiter);
}

std::unique_ptr<DeadlineTimer> SystemTimeBase::createDeadlineTimer() {
    return std::make_unique<QtDeadlineTimer>(*m_waiter);
}
