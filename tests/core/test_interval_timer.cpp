// SPDX-License-Identifier: GPL-3.0-or-later
#include "SystemTimeBase.h"
#include "VirtualTimeBase.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTimer>

#include <algorithm>
#include <functional>
#include <memory>
#include <sched.h>
#include <vector>

namespace {

constexpr std::int64_t Ms = 1'000'000;

// A step that acts on the timer: at a time (ms after the start), or inside the
// timer's own tick after the handler has held the thread for a while.
struct Step {
    std::int64_t atMs;
    std::function<void(IntervalTimer&)> act;
    int inTick = 0;          // 1 for the first tick, and so on; 0: not in a tick
    std::int64_t holdMs = 0; // how long the handler runs before it acts
};

// An expected tick, due a time after the moment a step was taken. A step taken
// inside a tick is taken, as far as the timer knows, when that tick was due.
struct Due {
    std::size_t step;
    std::int64_t ms;
};

// Steps and ticks are at least 40 ms apart, and the run ends at least 40 ms
// from any tick, so the real clock's own lateness cannot move a tick across
// a step or the end.
struct TimerCase {
    const char* name;
    std::vector<Step> steps;
    std::int64_t runMs;
    std::vector<Due> expected;
};

auto enable(bool on) {
    return [on](IntervalTimer& t) { t.setEnabled(on); };
}
auto interval(int ms) {
    return [ms](IntervalTimer& t) { t.setInterval(ms); };
}

const TimerCase WindowTimerRules[] = {
    {"disabled timer never ticks", {{0, interval(100)}}, 300, {}},
    {"enabling starts a fresh period",
     {{0, interval(100)}, {30, enable(true)}},
     375,
     {{1, 100}, {1, 200}, {1, 300}}},
    {"enabling again changes nothing",
     {{0, interval(100)}, {0, enable(true)}, {50, enable(true)}},
     250,
     {{1, 100}, {1, 200}}},
    {"the same interval changes nothing",
     {{0, interval(100)}, {0, enable(true)}, {50, interval(100)}},
     250,
     {{1, 100}, {1, 200}}},
    {"a different interval restarts the period",
     {{0, interval(100)}, {0, enable(true)}, {150, interval(80)}},
     430,
     {{1, 100}, {2, 80}, {2, 160}, {2, 240}}},
    {"disabling discards the period run so far",
     {{0, interval(100)}, {0, enable(true)}, {150, enable(false)}, {170, enable(true)}},
     420,
     {{1, 100}, {3, 100}, {3, 200}}},
    {"interval zero never ticks", {{0, interval(0)}, {0, enable(true)}}, 300, {}},
    {"interval set while disabled waits for the enable",
     {{0, interval(100)}, {40, interval(80)}, {50, enable(true)}},
     250,
     {{2, 80}, {2, 160}}},
    // A new stage set by the shuttle tick is not pushed back by however long
    // the tick took to be handled.
    {"an interval changed in its own tick counts from that tick",
     {{0, interval(100)}, {0, enable(true)}, {0, interval(150), 1, 30}},
     330,
     {{1, 100}, {2, 150}}},
};

enum class Clock { Virtual, System };

// The same rules hold for the virtual time of the tests and the real clock of
// the program.
class IntervalTimerRules : public ::testing::TestWithParam<Clock> {
protected:
    IntervalTimerRules() {
        if (GetParam() == Clock::Virtual)
            m_virtual = std::make_unique<VirtualTimeBase>(1'000'000'000, 0);
        else
            m_system = std::make_unique<SystemTimeBase>();
    }

    TimeBase& base() {
        return m_virtual ? static_cast<TimeBase&>(*m_virtual) : static_cast<TimeBase&>(*m_system);
    }
    CounterValue now() { return base().readCounter(); }

    // Delivers every tick due up to the target counter value.
    void runUntil(CounterValue target) {
        if (m_virtual) {
            m_virtual->advanceTo(target);
            return;
        }
        QTimer wake;
        wake.setSingleShot(true);
        wake.setTimerType(Qt::PreciseTimer);
        while (now() < target) {
            wake.start(static_cast<int>(std::max<CounterValue>(1, (target - now()) / Ms)));
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
        }
    }

    // A handler that keeps the thread busy.
    void hold(std::int64_t ms) {
        if (m_virtual)
            m_virtual->consume(ms * Ms);
        else
            SystemTimeBase::sleepUntil(SystemTimeBase::now() + ms * Ms);
    }

private:
    std::unique_ptr<VirtualTimeBase> m_virtual;
    std::unique_ptr<SystemTimeBase> m_system;
};

} // namespace

TEST_P(IntervalTimerRules, FollowTheWindowTimerRules) {
    for (const TimerCase& c : WindowTimerRules) {
        SCOPED_TRACE(c.name);
        auto timer = base().createIntervalTimer();
        // When each step was taken: between these two counter values.
        std::vector<CounterValue> takenFrom(c.steps.size());
        std::vector<CounterValue> takenTo(c.steps.size());
        std::vector<CounterValue> dues;
        timer->onTick = [&] {
            dues.push_back(timer->dueCount());
            for (std::size_t i = 0; i < c.steps.size(); ++i) {
                if (c.steps[i].inTick != static_cast<int>(dues.size()))
                    continue;
                hold(c.steps[i].holdMs);
                c.steps[i].act(*timer);
                takenFrom[i] = takenTo[i] = dues.back();
            }
        };
        const CounterValue start = now();
        for (std::size_t i = 0; i < c.steps.size(); ++i) {
            const Step& step = c.steps[i];
            if (step.inTick != 0)
                continue;
            runUntil(start + step.atMs * Ms);
            takenFrom[i] = now();
            step.act(*timer);
            takenTo[i] = now();
        }
        runUntil(start + c.runMs * Ms);
        timer->setEnabled(false);

        ASSERT_EQ(dues.size(), c.expected.size());
        for (std::size_t i = 0; i < dues.size(); ++i) {
            const Due& due = c.expected[i];
            EXPECT_GE(dues[i], takenFrom[due.step] + due.ms * Ms) << "tick " << i + 1;
            EXPECT_LE(dues[i], takenTo[due.step] + due.ms * Ms) << "tick " << i + 1;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Clocks, IntervalTimerRules,
                         ::testing::Values(Clock::Virtual, Clock::System),
                         [](const ::testing::TestParamInfo<Clock>& row) {
                             return row.param == Clock::Virtual ? "VirtualTimeBase"
                                                                : "SystemTimeBase";
                         });

TEST(VirtualIntervalTimer, ALateTickIsNotMadeUp) {
    VirtualTimeBase time(1'000'000'000, 0);
    auto timer = time.createIntervalTimer();
    std::vector<std::int64_t> ticks;
    std::vector<std::int64_t> dues;
    timer->onTick = [&] {
        ticks.push_back(time.nowNs() / Ms);
        dues.push_back(timer->dueCount() / Ms);
        if (ticks.size() == 1)
            time.consume(250 * Ms); // a handler that holds the thread for 250 ms
    };
    timer->setInterval(100);
    timer->setEnabled(true);
    time.advanceTo(600 * Ms);
    // The ticks due at 200 and 300 collapse into one, delivered as soon as the
    // thread is free; the next comes back on the original grid.
    EXPECT_EQ(ticks, (std::vector<std::int64_t>{100, 350, 400, 500, 600}));
    EXPECT_EQ(dues, (std::vector<std::int64_t>{100, 200, 400, 500, 600}));
}

TEST(VirtualTimeBase, CountsAtAnyFrequency) {
    struct Row {
        std::int64_t frequency;
        bool hasCounter;
        std::int64_t afterOneSecond;
    };
    for (const Row& row :
         {Row{0, false, 0}, Row{999'999, true, 999'999}, Row{3'579'545, true, 3'579'545},
          Row{1'000'000'000, true, 1'000'000'000}}) {
        VirtualTimeBase time(row.frequency, 0);
        std::int64_t frequency = -1;
        EXPECT_EQ(time.queryFrequency(frequency), row.hasCounter);
        EXPECT_EQ(frequency, row.frequency);
        const CounterValue start = time.readCounter();
        time.advanceMs(1000);
        EXPECT_EQ(time.readCounter() - start, row.afterOneSecond);
    }
}

TEST(VirtualTimeBase, TwentyMinutesOfTicksRunAtOnce) {
    VirtualTimeBase time;
    auto shuttle = time.createIntervalTimer();
    auto minute = time.createIntervalTimer();
    int shuttles = 0;
    int minutes = 0;
    shuttle->onTick = [&] { ++shuttles; };
    minute->onTick = [&] { ++minutes; };
    shuttle->setInterval(9000);
    minute->setInterval(60000);
    shuttle->setEnabled(true);
    minute->setEnabled(true);
    time.advanceMs(1'200'000);
    EXPECT_EQ(minutes, 20);
    EXPECT_EQ(shuttles, 1'200'000 / 9000);
}

TEST(VirtualDeadlineTimer, FiresOnceAtItsCount) {
    VirtualTimeBase time(3'579'545, 0);
    auto deadline = time.createDeadlineTimer();
    std::vector<CounterValue> fired;
    deadline->onTimeout = [&] { fired.push_back(time.readCounter()); };
    deadline->armAt(3580); // just past 1 ms, which is 3579.5 counts
    time.advanceMs(1);
    EXPECT_TRUE(fired.empty());
    time.advanceMs(1);
    EXPECT_EQ(fired, std::vector<CounterValue>{3580});
    EXPECT_FALSE(deadline->isArmed());
    deadline->armAt(10'000);
    deadline->cancel();
    time.advanceMs(10);
    EXPECT_EQ(fired.size(), 1U);
}

// The production timer on the real clock: whatever the machine's load, its due
// times stay on the grid laid from the moment it was enabled, so it cannot drift.
TEST(SystemIntervalTimer, DueTimesStayOnTheirGrid) {
    SystemTimeBase time;
    auto timer = time.createIntervalTimer();
    std::vector<CounterValue> dues;
    std::vector<CounterValue> delivered;
    timer->onTick = [&] {
        delivered.push_back(SystemTimeBase::now());
        dues.push_back(timer->dueCount());
    };
    timer->setInterval(20);
    const CounterValue enabledAt = SystemTimeBase::now();
    timer->setEnabled(true);
    QElapsedTimer guard;
    guard.start();
    while (dues.size() < 5 && guard.elapsed() < 10'000)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
    timer->setEnabled(false);
    ASSERT_GE(dues.size(), 5U);
    constexpr CounterValue Period = 20 * 1'000'000;
    EXPECT_GE(dues[0] - enabledAt, Period);
    for (std::size_t i = 0; i < dues.size(); ++i) {
        if (i > 0) {
            EXPECT_EQ((dues[i] - dues[0]) % Period, 0) << "tick " << i << " is off the grid";
            EXPECT_GT(dues[i], dues[i - 1]);
        }
        EXPECT_GE(delivered[i], dues[i]) << "a tick never comes before it is due";
    }
}

// Deadlines are served in the order they are due even when the Qt timer of the
// later one goes off first: both are armed within the lead, the later one first.
TEST(SystemDeadlineTimer, ServesDeadlinesInTheOrderTheyAreDue) {
    SystemTimeBase time(std::chrono::milliseconds(8));
    auto later = time.createDeadlineTimer();
    auto sooner = time.createDeadlineTimer();
    std::vector<std::pair<char, CounterValue>> fired;
    later->onTimeout = [&] { fired.emplace_back('L', SystemTimeBase::now()); };
    sooner->onTimeout = [&] { fired.emplace_back('S', SystemTimeBase::now()); };
    const CounterValue now = SystemTimeBase::now();
    const CounterValue laterDue = now + 9'900'000;
    const CounterValue soonerDue = now + 9'200'000;
    later->armAt(laterDue);
    sooner->armAt(soonerDue);
    QElapsedTimer guard;
    guard.start();
    while (fired.size() < 2 && guard.elapsed() < 10'000)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
    ASSERT_EQ(fired.size(), 2U);
    EXPECT_EQ(fired[0].first, 'S');
    EXPECT_EQ(fired[1].first, 'L');
    EXPECT_GE(fired[0].second, soonerDue);
    EXPECT_GE(fired[1].second, laterDue);
    EXPECT_FALSE(later->isArmed());
    EXPECT_FALSE(sooner->isArmed());
}

// A tick's last stretch is waited out on the window's thread; a deadline that
// falls due within it is still served first, and whatever priority the thread
// was given for the tick is dropped again once the tick has run, so the window
// never stays above the rest of the system.
TEST(SystemIntervalTimer, ADeadlineInATicksLastStretchComesFirstAndThePriorityIsDropped) {
    SystemTimeBase time;
    auto tick = time.createIntervalTimer();
    auto frame = time.createDeadlineTimer();
    std::vector<char> order;
    std::vector<int> policyInTick;
    tick->onTick = [&] {
        order.push_back('T');
        policyInTick.push_back(sched_getscheduler(0));
        tick->setEnabled(false);
    };
    frame->onTimeout = [&] { order.push_back('F'); };
    // Due at least a millisecond before the tick, which counts from later.
    frame->armAt(SystemTimeBase::now() + 29 * Ms);
    tick->setInterval(30);
    tick->setEnabled(true);
    QElapsedTimer guard;
    guard.start();
    while (order.size() < 2 && guard.elapsed() < 10'000)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
    QCoreApplication::processEvents();
    EXPECT_EQ(order, (std::vector<char>{'F', 'T'}));
    ASSERT_EQ(policyInTick.size(), 1U);
    EXPECT_EQ(sched_getscheduler(0), SCHED_OTHER);
}
