// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "TimeBase.h"

#include <QObject>

#include <array>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <mutex>
#include <string>
#include <sys/types.h>
#include <thread>

// The timers' diagnostic record, switched on by BEEPTEST_TIMING_TRACE=FILE and
// otherwise never made. It tells, for every deadline served, how late it was
// and where the time went: the timing thread waking late, the window's thread
// busy with an event (which one), waiting for a processor, or blocked. It also
// probes the window's event loop every 50 ms with an ordinary posted event and
// records every probe that waited more than 4 ms, as a click would have.
//
// Lines, one per record, fields as key=value (times in ms unless named):
//   start pid=P rt=0|1 spin_us=N
//   tick|frame due=S late= wake= queue= work= runq= spin_runq= took= boost=0|1
//        cause=... during="event"     (cause and during only when late > 0.1)
//   stall ms= at=S work= runq= during="event"
//   summary ticks= ticks_late= tick_late_max= frames= frame_late_max=
//           queue_max= probes= stall_max= rt=0|1
// S is seconds of the monotonic clock. late: from the deadline to its handler;
// wake: the timing thread's lateness in handing it over; queue: from then to the
// window's thread taking it, of which work was that thread's processor time and
// runq its time waiting for a processor; spin_runq: waiting for a processor in
// the last stretch before a tick and in its handlers; took: how long its
// handlers ran. A cause
// "held-after-hand-over" is time lost after the hand-over arrived that the
// thread did not spend waiting for a processor: an earlier deadline's handler,
// or, in a virtual machine, the processor taken away by the host unseen.
class TimingTrace : public QObject {
public:
    // Null unless the environment asks for a trace and the file can be opened.
    static std::unique_ptr<TimingTrace> fromEnvironment(pid_t windowThread, bool realtime,
                                                        std::int64_t spinNs);
    ~TimingTrace() override;
    TimingTrace(const TimingTrace&) = delete;
    TimingTrace& operator=(const TimingTrace&) = delete;

    // Timing thread: a deadline is being handed over, planned for `planned`.
    void posted(CounterValue planned, CounterValue at);
    // Window's thread: the hand-over arrived.
    void delivered(CounterValue at);
    // Window's thread, after the handlers of the deadline `due`, which began at
    // `at`: takes the measures, then fired() records them.
    void firing(bool tick, CounterValue due, CounterValue at, bool boosted);
    void fired();
    // Window's thread, once the deadlines due are served: writes the records,
    // so that no write to the file ever holds up a deadline.
    void flush();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    bool event(QEvent* event) override;

private:
    struct Sched {
        std::int64_t cpuNs = 0;
        std::int64_t waitNs = 0;
    };
    struct EventMark {
        CounterValue at = 0;
        int type = 0;
        const char* receiver = "";
    };
    struct Pending {
        bool tick = false;
        CounterValue due = 0;
        CounterValue at = 0;
        CounterValue planned = 0;
        CounterValue posted = 0;
        CounterValue delivered = 0;
        CounterValue handled = 0;
        Sched atPost;
        Sched atDelivery;
        Sched atFire;
        bool boosted = false;
        EventMark during;
    };

    TimingTrace(std::FILE* file, pid_t windowThread);
    static Sched readSched(int fd);
    void runProbes();
    EventMark eventInProgressAt(CounterValue at) const;

    std::FILE* m_file;
    std::string m_buffer;
    int m_windowSchedFd; // the window thread's schedstat, read by the timing thread
    int m_ownSchedFd;    // the same, read by the window's thread itself

    std::mutex m_mutex; // guards the hand-over fields below
    CounterValue m_plannedPost = 0;
    CounterValue m_postedAt = 0;
    Sched m_schedAtPost;

    CounterValue m_deliveredAt = 0;
    Sched m_schedAtDelivery;
    Pending m_pending;

    static constexpr std::size_t EventRing = 16;
    std::array<EventMark, EventRing> m_events{};
    std::size_t m_nextEvent = 0;

    int m_probeSchedFd; // the same, read by the probe thread
    std::int64_t m_probes = 0;

    std::int64_t m_ticks = 0;
    std::int64_t m_ticksLate = 0;
    std::int64_t m_tickLateMax = 0;
    std::int64_t m_frames = 0;
    std::int64_t m_frameLateMax = 0;
    std::int64_t m_queueMax = 0;
    std::int64_t m_stallMax = 0;
    bool m_realtime = false;

    std::mutex m_probeMutex;
    std::condition_variable m_probeStop;
    bool m_stopProbes = false;
    std::thread m_probeThread;
};
