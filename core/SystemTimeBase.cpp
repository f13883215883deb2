// SPDX-License-Identifier: GPL-3.0-or-later
#include "SystemTimeBase.h"

#include "TimingTrace.h"

#include <QCoreApplication>
#include <QEvent>
#include <QObject>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <ctime>
#include <limits>
#include <mutex>
#include <pthread.h>
#include <sched.h>
#include <sys/prctl.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

constexpr std::int64_t NsPerMs = 1'000'000;
constexpr std::int64_t LateNs = 100'000;
constexpr CounterValue Never = std::numeric_limits<CounterValue>::max();

// Above the audio thread's: its work per wake-up is a few microseconds.
constexpr int TimingPriorityAboveMin = 10;
// The window's thread, raised only while a tick is close: above every ordinary
// thread, below the audio and timing threads.
constexpr int WindowPriorityAboveMin = 1;

std::int64_t toNs(std::chrono::microseconds span) {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(span).count();
}

bool setFifo(pthread_t thread, int aboveMin) {
    sched_param priority{};
    priority.sched_priority = sched_get_priority_min(SCHED_FIFO) + aboveMin;
    return pthread_setschedparam(thread, SCHED_FIFO, &priority) == 0;
}

void setNormal(pthread_t thread) {
    sched_param priority{};
    pthread_setschedparam(thread, SCHED_OTHER, &priority);
}

const QEvent::Type HandOverEvent = static_cast<QEvent::Type>(QEvent::registerEventType());
const QEvent::Type RetargetEvent = static_cast<QEvent::Type>(QEvent::registerEventType());

} // namespace

// One deadline of a timer. `spin` marks an interval timer's tick, whose last
// stretch is waited out on the window's thread.
class PreciseShot {
public:
    PreciseShot(SystemTimeBase::Waiter& waiter, bool spin, std::function<void()> fire);
    ~PreciseShot();
    PreciseShot(const PreciseShot&) = delete;
    PreciseShot& operator=(const PreciseShot&) = delete;

    void armAt(CounterValue due);
    void cancel() { m_armed = false; }
    bool isActive() const { return m_armed; }
    CounterValue due() const { return m_due; }

private:
    friend class SystemTimeBase::Waiter;

    SystemTimeBase::Waiter& m_waiter;
    bool m_spin;
    std::function<void()> m_fire;
    CounterValue m_due = 0;
    bool m_armed = false;
    std::uint64_t m_round = 0; // the hand-over that served it last
};

// Serves every deadline of one time base on the thread that made it; the timing
// thread only tells it when to look.
class SystemTimeBase::Waiter : public QObject {
public:
    Waiter(std::chrono::microseconds spin)
        : m_spinNs(std::max<std::int64_t>(0, toNs(spin))), m_window(pthread_self()),
          m_windowTid(gettid()) {
        m_thread = std::thread([this] { runTimingThread(); });
        std::unique_lock lock(m_mutex);
        m_changed.wait(lock, [this] { return m_started; });
        m_trace = TimingTrace::fromEnvironment(m_windowTid, m_realtime, m_spinNs);
    }

    ~Waiter() override {
        {
            const std::lock_guard lock(m_mutex);
            m_quit = true;
        }
        m_changed.notify_one();
        m_thread.join();
        if (m_boosted)
            setNormal(m_window);
    }
    Waiter(const Waiter&) = delete;
    Waiter& operator=(const Waiter&) = delete;

    void add(PreciseShot* shot) { m_shots.push_back(shot); }
    void remove(PreciseShot* shot) { std::erase(m_shots, shot); }
    const Stats& stats() const { return m_stats; }

    // A shot was armed: the timing thread may have to wake sooner. It is told
    // once the handler that armed it is done: waking it costs the handler tens of
    // microseconds (a start arms three timers before its caption and beep), and
    // no hand-over is served before the handler returns anyway.
    void armed(const PreciseShot& shot) {
        if (handOverAt(shot) >= m_target.load(std::memory_order_relaxed) || m_retargetPosted)
            return;
        m_retargetPosted = true;
        QCoreApplication::postEvent(this, new QEvent(RetargetEvent), Qt::HighEventPriority);
    }

protected:
    bool event(QEvent* event) override {
        if (event->type() == RetargetEvent) {
            m_retargetPosted = false;
            retarget();
            return true;
        }
        if (event->type() != HandOverEvent)
            return QObject::event(event);
        serve();
        return true;
    }

private:
    // When the timing thread hands a deadline over: a tick its spin early.
    CounterValue handOverAt(const PreciseShot& shot) const {
        return shot.m_spin ? shot.m_due - m_spinNs : shot.m_due;
    }

    // The hand-over arrived: serve, earliest first, every deadline whose
    // hand-over time has come. A callback may arm, cancel or run an event loop
    // that comes back in here, so the list is looked at afresh for every
    // deadline. Each timer is served once per hand-over, so a period shorter
    // than the spin cannot keep the event loop from running.
    void serve() {
        const CounterValue deliveredAt = SystemTimeBase::now();
        if (m_trace)
            m_trace->delivered(deliveredAt);
        const std::uint64_t round = ++m_rounds;
        for (;;) {
            const CounterValue now = SystemTimeBase::now();
            PreciseShot* next = nullptr;
            for (PreciseShot* shot : m_shots)
                if (shot->m_armed && shot->m_round != round && handOverAt(*shot) <= now &&
                    (next == nullptr || shot->m_due < next->m_due))
                    next = shot;
            if (next == nullptr)
                break;
            if (next->m_due > now) {
                // A tick in its last stretch: read the clock up to it, or up to
                // a deadline due sooner, which is then served first.
                CounterValue until = next->m_due;
                for (PreciseShot* shot : m_shots)
                    if (shot->m_armed && shot->m_round != round && shot->m_due < until)
                        until = shot->m_due;
                while (SystemTimeBase::now() < until) {
                }
                continue;
            }
            next->cancel();
            next->m_round = round;
            ++m_stats.deadlines;
            const bool wasBoosted = m_boosted.load(std::memory_order_relaxed);
            const CounterValue firedAt = SystemTimeBase::now();
            const std::int64_t reachedLate = std::min(deliveredAt, firedAt) - next->m_due;
            if (reachedLate > LateNs) {
                ++m_stats.lateWakes;
                m_stats.worstLateWakeNs = std::max(m_stats.worstLateWakeNs, reachedLate);
            }
            // The handler may re-arm the timer, or delete it.
            const bool tick = next->m_spin;
            const CounterValue due = next->m_due;
            next->m_fire();
            if (tick)
                lowerAfterTick();
            // Recorded afterwards, so that tracing adds nothing before a handler.
            if (m_trace) {
                m_trace->firing(tick, due, firedAt, wasBoosted);
                m_trace->fired();
            }
        }
        retarget();
        lowerAfterTick();
        if (m_trace)
            m_trace->flush();
    }

    // Back to ordinary priority once no tick is in its last stretch.
    void lowerAfterTick() {
        if (!m_boosted.load(std::memory_order_relaxed))
            return;
        const CounterValue now = SystemTimeBase::now();
        for (const PreciseShot* shot : m_shots)
            if (shot->m_armed && shot->m_spin && handOverAt(*shot) <= now)
                return;
        const std::lock_guard lock(m_mutex);
        setNormal(m_window);
        m_boosted.store(false, std::memory_order_relaxed);
    }

    // Tells the timing thread the next hand-over time.
    void retarget() {
        CounterValue target = Never;
        bool tick = false;
        for (const PreciseShot* shot : m_shots)
            if (shot->m_armed && handOverAt(*shot) < target) {
                target = handOverAt(*shot);
                tick = shot->m_spin;
            }
        {
            const std::lock_guard lock(m_mutex);
            // Already waiting for it: no wake-up needed.
            if (target == m_target.load(std::memory_order_relaxed) && tick == m_targetIsTick)
                return;
            m_target.store(target, std::memory_order_relaxed);
            m_targetIsTick = tick;
        }
        m_changed.notify_one();
    }

    void runTimingThread() {
        pthread_setname_np(pthread_self(), "beep-timing");
        // The default 50 us timer slack would blur every wake-up by that much.
        prctl(PR_SET_TIMERSLACK, 1UL, 0UL, 0UL, 0UL);
        // Real-time priority where the system grants it, so that a busy machine
        // does not wake this thread late.
        const bool realtime = setFifo(pthread_self(), TimingPriorityAboveMin);
        std::unique_lock lock(m_mutex);
        m_realtime = realtime;
        m_started = true;
        m_changed.notify_all();
        while (!m_quit) {
            const CounterValue target = m_target.load(std::memory_order_relaxed);
            if (target == Never) {
                m_changed.wait(lock);
                continue;
            }
            const CounterValue now = SystemTimeBase::now();
            if (now < target) {
                m_changed.wait_until(
                    lock, std::chrono::steady_clock::time_point(std::chrono::nanoseconds(target)));
                continue;
            }
            // Once per hand-over: the window's thread sets the next target when
            // it has served this one.
            m_target.store(Never, std::memory_order_relaxed);
            if (m_targetIsTick && m_realtime && !m_boosted.load(std::memory_order_relaxed) &&
                setFifo(m_window, WindowPriorityAboveMin))
                m_boosted.store(true, std::memory_order_relaxed);
            lock.unlock();
            if (m_trace)
                m_trace->posted(target, SystemTimeBase::now());
            QCoreApplication::postEvent(this, new QEvent(HandOverEvent), Qt::HighEventPriority);
            lock.lock();
        }
    }

    const std::int64_t m_spinNs;
    const pthread_t m_window;
    const pid_t m_windowTid;
    std::vector<PreciseShot*> m_shots;
    std::uint64_t m_rounds = 0;
    bool m_retargetPosted = false;
    Stats m_stats;
    std::unique_ptr<TimingTrace> m_trace;

    std::mutex m_mutex; // guards the fields below, shared with the timing thread
    std::condition_variable m_changed;
    std::atomic<CounterValue> m_target{Never}; // written under the mutex
    bool m_targetIsTick = false;
    std::atomic<bool> m_boosted{false}; // written under the mutex
    bool m_realtime = false;
    bool m_started = false;
    bool m_quit = false;
    std::thread m_thread;
};

PreciseShot::PreciseShot(SystemTimeBase::Waiter& waiter, bool spin, std::function<void()> fire)
    : m_waiter(waiter), m_spin(spin), m_fire(std::move(fire)) {
    m_waiter.add(this);
}

PreciseShot::~PreciseShot() {
    m_waiter.remove(this);
}

void PreciseShot::armAt(CounterValue due) {
    m_due = due;
    m_armed = true;
    m_waiter.armed(*this);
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

SystemTimeBase::SystemTimeBase(std::chrono::microseconds /*lead*/, std::chrono::microseconds spin)
    : m_waiter(std::make_unique<Waiter>(spin)) {}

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
