// SPDX-License-Identifier: GPL-3.0-or-later
#include "TimingTrace.h"

#include "SystemTimeBase.h"

#include <QCoreApplication>
#include <QEvent>
#include <QMetaEnum>

#include <algorithm>
#include <cstdlib>
#include <fcntl.h>
#include <pthread.h>
#include <unistd.h>

namespace {

// Measures how late deadlines are served, splits the lateness into parts and writes it as text
// records. The timing thread calls posted() and the window's thread delivered(); firing() then
// gathers their measures in m_pending, fired() turns them into a line in m_buffer, and flush()
// writes the buffer to the file. An event filter keeps the start times of recent events in a ring,
// to name the one behind a delay. A third thread posts probe events, whose wait event() measures
// on the window's thread.
constexpr std::int64_t NsPerMs = 1'000'000;
constexpr std::int64_t LateNs = 100'000;    // a deadline served later than this is explained
constexpr std::int64_t StallNs = 4'000'000; // an event loop stretch longer than this is listed

double ms(std::int64_t ns) {
    return static_cast<double>(ns) / NsPerMs;
}

double seconds(CounterValue at) {
    return static_cast<double>(at) / SystemTimeBase::Frequency;
}

// valueToKey gives null for a number the enum does not name, and a null must not reach a %s.
const char* eventName(int type) {
    const char* name = QMetaEnum::fromType<QEvent::Type>().valueToKey(type);
    return name != nullptr ? name : "user event";
}

} // namespace

std::unique_ptr<TimingTrace> TimingTrace::fromEnvironment(pid_t windowThread, bool realtime,
                                                          std::int64_t spinNs) {
    const QByteArray path = qgetenv("BEEPTEST_TIMING_TRACE");
    if (path.isEmpty())
        return nullptr;
    std::FILE* file = std::fopen(path.constData(), "w");
    if (file == nullptr)
        return nullptr;
    std::unique_ptr<TimingTrace> trace(new TimingTrace(file, windowThread));
    trace->m_realtime = realtime;
    std::fprintf(file, "start pid=%d rt=%d spin_us=%lld\n", static_cast<int>(getpid()),
                 realtime ? 1 : 0, static_cast<long long>(spinNs / 1000));
    std::fflush(file);
    return trace;
}

TimingTrace::TimingTrace(std::FILE* file, pid_t windowThread) : m_file(file) {
    const QByteArray sched = QByteArrayLiteral("/proc/self/task/") +
                             QByteArray::number(windowThread) + QByteArrayLiteral("/schedstat");
    // One descriptor per reading thread, on the same file. A failed open leaves -1, for which
    // readSched() returns zeros.
    m_windowSchedFd = ::open(sched.constData(), O_RDONLY | O_CLOEXEC);
    m_ownSchedFd = ::open(sched.constData(), O_RDONLY | O_CLOEXEC);
    m_probeSchedFd = ::open(sched.constData(), O_RDONLY | O_CLOEXEC);
    if (QCoreApplication* application = QCoreApplication::instance())
        application->installEventFilter(this);
    m_probeThread = std::thread([this] { runProbes(); });
}

TimingTrace::~TimingTrace() {
    flush();
    {
        // Set under the mutex, so the probe thread cannot test the flag, miss the notification and
        // then sleep out its 50 ms.
        const std::lock_guard lock(m_probeMutex);
        m_stopProbes = true;
    }
    m_probeStop.notify_one();
    // Joined before events are removed and descriptors closed, or the thread could still post a
    // probe or read a closed descriptor. The timing thread must have stopped calling posted() by
    // now as well.
    m_probeThread.join();
    QCoreApplication::removePostedEvents(this);
    std::fprintf(m_file,
                 "summary ticks=%lld ticks_late=%lld tick_late_max=%.4f frames=%lld "
                 "frame_late_max=%.4f queue_max=%.4f probes=%lld stall_max=%.4f rt=%d\n",
                 static_cast<long long>(m_ticks), static_cast<long long>(m_ticksLate),
                 ms(m_tickLateMax), static_cast<long long>(m_frames), ms(m_frameLateMax),
                 ms(m_queueMax), static_cast<long long>(m_probes), ms(m_stallMax),
                 m_realtime ? 1 : 0);
    std::fclose(m_file);
    if (m_windowSchedFd >= 0)
        ::close(m_windowSchedFd);
    for (const int fd : {m_ownSchedFd, m_probeSchedFd})
        if (fd >= 0)
            ::close(fd);
}

// /proc/.../schedstat: time on a processor, time waiting for one, timeslices.
TimingTrace::Sched TimingTrace::readSched(int fd) {
    Sched sched;
    char text[96];
    if (fd < 0)
        return sched;
    const ssize_t length = ::pread(fd, text, sizeof text - 1, 0);
    if (length <= 0)
        return sched;
    text[length] = '\0';
    char* end = nullptr;
    // The second strtoll goes on where the first stopped: "5000 300 7" gives cpuNs 5000 and waitNs
    // 300; the third field is ignored.
    sched.cpuNs = std::strtoll(text, &end, 10);
    sched.waitNs = std::strtoll(end, nullptr, 10);
    return sched;
}

void TimingTrace::posted(CounterValue planned, CounterValue at) {
    // Read before the lock is taken, so that firing() does not wait on the window's thread for
    // this file access.
    const Sched sched = readSched(m_windowSchedFd);
    const std::lock_guard lock(m_mutex);
    m_plannedPost = planned;
    m_postedAt = at;
    m_schedAtPost = sched;
}

void TimingTrace::delivered(CounterValue at) {
    m_deliveredAt = at;
    m_schedAtDelivery = readSched(m_ownSchedFd);
}

void TimingTrace::firing(bool tick, CounterValue due, CounterValue at, bool boosted) {
    Pending pending;
    pending.tick = tick;
    pending.due = due;
    pending.at = at;
    {
        const std::lock_guard lock(m_mutex);
        pending.planned = m_plannedPost;
        pending.posted = m_postedAt;
        pending.atPost = m_schedAtPost;
    }
    pending.delivered = m_deliveredAt;
    pending.atDelivery = m_schedAtDelivery;
    // The handlers have run by now, so handled minus at is their duration, and the schedstat read
    // next covers them too.
    pending.handled = SystemTimeBase::now();
    pending.atFire = readSched(m_ownSchedFd);
    pending.boosted = boosted;
    pending.during = eventInProgressAt(pending.posted);
    m_pending = pending;
}

void TimingTrace::fired() {
    const Pending& p = m_pending;
    // A deadline served in the same round as an earlier one was not handed over
    // on its own: its hand-over is the earlier one's, possibly long before.
    const bool ownHandOver = p.posted >= p.planned && p.delivered >= p.posted;
    const std::int64_t late = p.at - p.due;
    // Without a hand-over of its own these parts are 0. That includes a newer hand-over posted but
    // not yet delivered, where delivered is smaller than posted and the differences would mix two
    // hand-overs.
    const std::int64_t wake = ownHandOver ? p.posted - p.planned : 0;
    const std::int64_t queue = ownHandOver ? p.delivered - p.posted : 0;
    const std::int64_t work = ownHandOver ? p.atDelivery.cpuNs - p.atPost.cpuNs : 0;
    const std::int64_t runq = ownHandOver ? p.atDelivery.waitNs - p.atPost.waitNs : 0;
    const std::int64_t spinRunq = p.atFire.waitNs - p.atDelivery.waitNs;
    if (p.tick) {
        ++m_ticks;
        m_tickLateMax = std::max(m_tickLateMax, late);
        if (late > LateNs)
            ++m_ticksLate;
    } else {
        ++m_frames;
        m_frameLateMax = std::max(m_frameLateMax, late);
    }
    m_queueMax = std::max(m_queueMax, queue);
    const std::int64_t took = p.handled - p.at;
    char line[512];
    int length =
        std::snprintf(line, sizeof line,
                      "%s due=%.6f late=%.4f wake=%.4f queue=%.4f work=%.4f runq=%.4f "
                      "spin_runq=%.4f took=%.4f boost=%d",
                      p.tick ? "tick" : "frame", seconds(p.due), ms(late), ms(wake), ms(queue),
                      ms(work), ms(runq), ms(spinRunq), ms(took), p.boosted ? 1 : 0);
    // snprintf returns the length the text needed, or a negative number on failure. The clamp
    // keeps the append inside line: 600 becomes 511, -1 becomes 0.
    m_buffer.append(line, static_cast<std::size_t>(std::clamp(length, 0, int{sizeof line} - 1)));
    if (late > LateNs) {
        // The largest share of the lateness names the cause.
        const std::int64_t blocked = std::max<std::int64_t>(0, queue - work - runq);
        // Counted from the later of delivery and due time, because a tick handed over early waits
        // on purpose. Delivered at 8.5 ms, due at 10 and begun at 10.4 gives 0.4 ms, not 1.9.
        const std::int64_t afterDelivery = p.at - std::max(p.delivered, p.due);
        struct Share {
            const char* name;
            std::int64_t ns;
        };
        const std::array<Share, 6> shares{{{"timing-thread-woke-late", wake},
                                           {"window-thread-busy", work},
                                           {"window-thread-waited-for-processor", runq},
                                           {"window-thread-blocked", blocked},
                                           {"preempted-in-spin", spinRunq},
                                           {"held-after-hand-over", afterDelivery - spinRunq}}};
        // On a tie max_element returns the first, so the order of the list decides.
        const Share cause =
            *std::max_element(shares.begin(), shares.end(),
                              [](const Share& a, const Share& b) { return a.ns < b.ns; });
        length = std::snprintf(line, sizeof line, " cause=%s during=\"%s %s\"", cause.name,
                               eventName(p.during.type), p.during.receiver);
        m_buffer.append(line,
                        static_cast<std::size_t>(std::clamp(length, 0, int{sizeof line} - 1)));
    }
    m_buffer.push_back('\n');
}

void TimingTrace::flush() {
    if (m_buffer.empty())
        return;
    std::fputs(m_buffer.c_str(), m_file);
    std::fflush(m_file);
    m_buffer.clear();
}

bool TimingTrace::eventFilter(QObject* watched, QEvent* event) {
    m_events[m_nextEvent] = {SystemTimeBase::now(), static_cast<int>(event->type()),
                             watched->metaObject()->className()};
    m_nextEvent = (m_nextEvent + 1) % EventRing;
    return false;
}

// Finds the latest mark not after the given time: with marks at 100, 200 and 300, time 250 gives
// 200. That event may already have ended, since only starts are marked. Empty slots have time 0
// and fail the strict comparison; without a match the receiver is empty.
TimingTrace::EventMark TimingTrace::eventInProgressAt(CounterValue at) const {
    EventMark found;
    for (const EventMark& mark : m_events)
        if (mark.at <= at && mark.at > found.at)
            found = mark;
    return found;
}

// An ordinary posted event every 50 ms, stamped with when it was posted and
// how the window's thread stood then: how long it takes to be handled is how
// long a click or a paint would have waited.
class ProbeEvent : public QEvent {
public:
    static QEvent::Type type() {
        static const auto registered = static_cast<QEvent::Type>(QEvent::registerEventType());
        return registered;
    }
    ProbeEvent(CounterValue posted, std::int64_t cpuNs, std::int64_t waitNs)
        : QEvent(type()), postedAt(posted), cpuAtPost(cpuNs), waitAtPost(waitNs) {}
    CounterValue postedAt;
    std::int64_t cpuAtPost;
    std::int64_t waitAtPost;
};

void TimingTrace::runProbes() {
    pthread_setname_np(pthread_self(), "beep-probe");
    std::unique_lock lock(m_probeMutex);
    // wait_for returns false when 50 ms pass without a stop, which sends a probe, and true once
    // m_stopProbes is set, which ends the loop.
    while (!m_probeStop.wait_for(lock, std::chrono::milliseconds(50),
                                 [this] { return m_stopProbes; })) {
        const Sched sched = readSched(m_probeSchedFd);
        // postEvent takes ownership of the event and may be called from any thread. Probes go out
        // even while earlier ones wait, so a stall of 200 ms delays about four of them.
        QCoreApplication::postEvent(
            this, new ProbeEvent(SystemTimeBase::now(), sched.cpuNs, sched.waitNs));
    }
}

bool TimingTrace::event(QEvent* event) {
    if (event->type() != ProbeEvent::type())
        return QObject::event(event);
    const auto* probe = static_cast<const ProbeEvent*>(event);
    const CounterValue now = SystemTimeBase::now();
    const std::int64_t waited = now - probe->postedAt;
    ++m_probes;
    m_stallMax = std::max(m_stallMax, waited);
    if (waited > StallNs) {
        const Sched sched = readSched(m_ownSchedFd);
        // Looks up the time of posting, not the present, because the ring may hold later marks by
        // now.
        const EventMark during = eventInProgressAt(probe->postedAt);
        // Written directly, not through m_buffer, so a stall can stand ahead of deadline records
        // still waiting for flush().
        std::fprintf(m_file, "stall ms=%.4f at=%.6f work=%.4f runq=%.4f during=\"%s %s\"\n",
                     ms(waited), seconds(probe->postedAt), ms(sched.cpuNs - probe->cpuAtPost),
                     ms(sched.waitNs - probe->waitAtPost), eventName(during.type), during.receiver);
        std::fflush(m_file);
    }
    return true;
}
