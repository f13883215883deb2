// SPDX-License-Identifier: GPL-3.0-or-later
#include "IdleInhibition.h"
#include "MessageLog.h"
#include "PrivateBus.h"

#include <gtest/gtest.h>

#include <QDBusConnectionInterface>
#include <QTest>

#include <memory>

#include <poll.h>

namespace {

// One bus for the whole program: the process keeps its first bus connections.
struct IdleInhibitionOnABus : ::testing::Test {
    // Shared by every test in the suite: made before the first one and reset after the last.
    // Whatever one test leaves registered on the bus is therefore visible to the next, which is
    // why each test builds its own fakes as locals.
    static inline std::unique_ptr<PrivateBus> bus;
    static void SetUpTestSuite() {
        bus = std::make_unique<PrivateBus>();
        bus->point();
    }
    static void TearDownTestSuite() { bus.reset(); }
    // A fatal failure in SetUp makes googletest skip the test body, so no test dereferences a
    // connection to a daemon that never came up.
    void SetUp() override { ASSERT_TRUE(bus->running()) << "dbus-daemon did not start"; }
};

// The five seconds are an upper bound, not a delay: qWaitFor runs the event loop between checks
// and returns as soon as done() is true. It gives false on timeout, so callers have to assert the
// result.
bool settles(const std::function<bool()>& done) {
    return QTest::qWaitFor(done, 5000);
}

TEST_F(IdleInhibitionOnABus, HoldsEveryLockOnceAndReleasesThem) {
    FakeScreenSaver screenSaver(bus->connection());
    FakePortal portal(bus->connection());
    FakeLogind logind(bus->connection());
    // Reads the fakes' records, not the inhibition's own view. The exact counts of 1 also show
    // that a second setHeld(true) takes no second lock.
    const auto allHeld = [&] {
        return logind.heldCount("block") == 1 && logind.heldCount("delay") == 1 &&
               !screenSaver.active.empty() && portal.active.size() == 1;
    };
    const auto noneHeld = [&] {
        return logind.heldCount("block") == 0 && logind.heldCount("delay") == 0 &&
               screenSaver.active.empty() && portal.active.empty();
    };
    {
        // Lives in an inner scope so that its destructor runs while the fakes still exist to
        // record the release.
        IdleInhibition inhibition(QStringLiteral("Beep Test"), QStringLiteral("A test runs"));
        inhibition.setHeld(true);
        inhibition.setHeld(true);
        ASSERT_TRUE(settles(allHeld));
        EXPECT_EQ(screenSaver.active.begin()->second, "Beep Test");
        // Compares the whole list, so an extra call from the repeated setHeld(true) would fail
        // here, as would asking for the two locks in the other order.
        EXPECT_EQ(logind.calls, (QStringList{"idle:sleep Beep Test A test runs block",
                                             "sleep Beep Test A test runs delay"}));
        EXPECT_EQ(portal.active.begin()->second, 8u | 4u) << "idle and suspend";
        EXPECT_EQ(portal.reasons, QStringList{"A test runs"});
        // This is the inhibition's own view, which may lag behind the fakes' records, so it is
        // polled instead of read once.
        EXPECT_TRUE(settles([&] { return inhibition.screenGuarded(); }));

        inhibition.setHeld(false);
        ASSERT_TRUE(settles(noneHeld));
        EXPECT_EQ(screenSaver.calls.join(' '), "Inhibit UnInhibit");
        EXPECT_FALSE(screenSaver.badCookie);

        // Held again, then let go by destruction before the service has answered.
        inhibition.setHeld(true);
        ASSERT_TRUE(settles(allHeld));
    }
    EXPECT_TRUE(settles(noneHeld));
    // Two holds, each with one Inhibit and one UnInhibit, make 4 calls. The second UnInhibit can
    // only come from the destructor, as setHeld(false) was called just once.
    EXPECT_EQ(screenSaver.calls.size(), 4);
    EXPECT_EQ(portal.reasons.size(), 2);
    EXPECT_FALSE(screenSaver.badCookie);
}

// Changes faster than the bus answers: whatever was asked last is what stays.
TEST_F(IdleInhibitionOnABus, ChangesWhileATakeIsUnderWayEndInTheLastOne) {
    // The changes are applied in one go without returning to the event loop; heldAtEnd repeats the
    // last of them.
    struct Case {
        const char* name;
        std::vector<bool> changes;
        bool heldAtEnd;
    };
    const Case cases[] = {
        {"held then released at once", {true, false}, false},
        {"held, released, held again", {true, false, true}, true},
        {"released, held, released, held, released", {false, true, false, true, false}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeScreenSaver screenSaver(bus->connection());
        FakePortal portal(bus->connection());
        FakeLogind logind(bus->connection());
        IdleInhibition inhibition(QStringLiteral("Beep Test"), QStringLiteral("A test runs"));
        for (bool held : c.changes)
            inhibition.setHeld(held);
        const std::size_t expected = c.heldAtEnd ? 1 : 0;
        // Counts the takes through the block lock, which is asked for once per take. The number
        // isn't fixed in advance, because quick changes may be merged into fewer takes.
        const auto takes = [&] {
            return static_cast<std::size_t>(logind.calls.filter("block").size());
        };
        // Every take is answered before the state is final.
        EXPECT_TRUE(settles([&] {
            // Each take brings an Inhibit and an UnInhibit, except a last one that is still held.
            // For true, false, true that means 3 calls after two takes (2 * 2 - 1), or 1 call if
            // they were merged into one (1 * 2 - 1). Asking for takes() > 0 stops a case that ends
            // released from passing at 0 == 0 before anything has happened.
            return static_cast<std::size_t>(screenSaver.calls.size()) == takes() * 2 - expected &&
                   takes() > 0 && screenSaver.active.size() == expected &&
                   portal.reasons.size() == static_cast<qsizetype>(takes()) &&
                   portal.active.size() == expected &&
                   logind.heldCount("block") == static_cast<int>(expected) &&
                   logind.heldCount("delay") == static_cast<int>(expected);
        })) << screenSaver.calls.join(' ').toStdString();
        // Gives a late answer or release time to arrive, then checks again that the final state
        // has not moved.
        QTest::qWait(100);
        EXPECT_EQ(screenSaver.active.size(), expected);
        EXPECT_EQ(portal.active.size(), expected);
        EXPECT_EQ(logind.heldCount("block"), static_cast<int>(expected));
        EXPECT_EQ(logind.heldCount("delay"), static_cast<int>(expected));
        EXPECT_FALSE(screenSaver.badCookie);
    }
}

TEST_F(IdleInhibitionOnABus, MissingServicesAreReportedOnceAndNothingElseHappens) {
    MessageLog messages;
    IdleInhibition inhibition(QStringLiteral("Beep Test"), QStringLiteral("A test runs"));
    // Three rounds of four locks could give twelve messages; one per lock is expected, so later
    // failures must stay silent.
    for (int round = 0; round < 3; ++round) {
        inhibition.setHeld(true);
        QTest::qWait(200);
        inhibition.setHeld(false);
    }
    ASSERT_TRUE(settles([&] { return messages.lines().size() >= 4; }));
    // The wait above ends at the fourth line, so this pause lets a surplus fifth one show up
    // before the exact count.
    QTest::qWait(200);
    ASSERT_EQ(messages.lines().size(), 4) << messages.lines().join('\n').toStdString();
    EXPECT_EQ(messages.lines().filter("screen saver inhibition not held").size(), 1);
    EXPECT_EQ(messages.lines().filter("desktop portal inhibition not held").size(), 1);
    EXPECT_EQ(messages.lines().filter("logind idle and sleep lock not held").size(), 1);
    EXPECT_EQ(messages.lines().filter("logind sleep delay lock not held").size(), 1);
    for (const QString& line : messages.lines())
        EXPECT_FALSE(line.contains('\n'));
    EXPECT_FALSE(inhibition.screenSaver().holding());

    // A service that turns up later is used at the next hold.
    FakeScreenSaver screenSaver(bus->connection());
    inhibition.setHeld(true);
    EXPECT_TRUE(settles([&] { return screenSaver.active.size() == 1; }));
}

// A suspend waits on the delay lock only until the watch has had its say: the
// lock goes once onSleep has run, and is taken again on waking. A watch that
// is not held says nothing and holds nothing up.
TEST_F(IdleInhibitionOnABus, ASleepIsAnnouncedAndWaitedForOnlyWhileHeld) {
    for (const bool held : {true, false}) {
        SCOPED_TRACE(held ? "held" : "released before the sleep");
        FakeLogind logind(bus->connection());
        IdleInhibition inhibition(QStringLiteral("Beep Test"), QStringLiteral("A test runs"));
        int sleeps = 0;
        int wakes = 0;
        // Stays -1 if onSleep never runs, which tells "not called" apart from 0, "called after the
        // lock had gone".
        int delayHeldAtSleep = -1; // as our side sees it, at onSleep
        inhibition.sleepWatch().onSleep = [&] {
            ++sleeps;
            delayHeldAtSleep = inhibition.sleepWatch().lock().holding() ? 1 : 0;
        };
        inhibition.sleepWatch().onWake = [&] { ++wakes; };
        // Both cases start from a real hold, so the released one shows that letting go ends the
        // watch, not merely that an unused watch is quiet.
        inhibition.setHeld(true);
        ASSERT_TRUE(settles([&] { return logind.heldCount("delay") == 1; }));
        inhibition.setHeld(held);
        ASSERT_TRUE(settles([&] { return logind.heldCount("delay") == (held ? 1 : 0); }));

        logind.prepareForSleep(true);
        // Nothing comes when not held: a short look is enough then.
        const int wait = held ? 5000 : 300;
        // qWaitFor returns whether the condition came true, so comparing it with held also covers
        // the silent case: there it must run out its 300 ms and give false.
        EXPECT_EQ(QTest::qWaitFor([&] { return sleeps == 1; }, wait), held);
        EXPECT_EQ(delayHeldAtSleep, held ? 1 : -1) << "the sleep waited for onSleep";
        EXPECT_TRUE(settles([&] { return logind.heldCount("delay") == 0; }));
        EXPECT_EQ(logind.heldCount("block"), held ? 1 : 0) << "the block lock stays";

        logind.prepareForSleep(false);
        EXPECT_EQ(QTest::qWaitFor([&] { return wakes == 1; }, wait), held);
        // When held, this waits for the delay lock to be taken afresh after waking; when released,
        // the count has to remain 0.
        EXPECT_TRUE(settles([&] { return logind.heldCount("delay") == (held ? 1 : 0); }));
        EXPECT_EQ(sleeps, held ? 1 : 0);
        EXPECT_EQ(wakes, held ? 1 : 0);
    }
}

// A crash or kill leaves nothing held: the descriptor closes with the process,
// and the screen saver service sees the caller's bus name go, which is when
// the desktop's own services drop its cookies.
TEST_F(IdleInhibitionOnABus, AKilledHolderLeavesNothingHeld) {
    FakeScreenSaver screenSaver(bus->connection());
    FakeLogind logind(bus->connection());
    // A separate process is needed because the kill must end the holder without running its
    // destructors, while the fakes in this process live on to see the result.
    ChildProcess holder({IDLE_HOLDER}, ChildProcess::Output::Capture);
    ASSERT_TRUE(holder.started());
    std::string said;
    ASSERT_TRUE(settles([&] {
        // A zero timeout keeps this check from blocking, since a blocking read would stall the
        // event loop that qWaitFor runs between checks. Output may arrive in pieces, so it is
        // gathered in said until the whole line is there.
        pollfd output{holder.output(), POLLIN, 0};
        char buffer[16];
        if (::poll(&output, 1, 0) > 0)
            if (const ssize_t got = ::read(holder.output(), buffer, sizeof buffer); got > 0)
                said.append(buffer, static_cast<std::size_t>(got));
        return said == "held\n";
    })) << said;
    EXPECT_EQ(logind.heldCount("block"), 1);
    ASSERT_EQ(screenSaver.callers.size(), 1);
    // The caller's bus name is noted while the holder is alive, so the same name can be looked up
    // before and after the kill.
    const QString caller = screenSaver.callers.constFirst();
    EXPECT_TRUE(bus->connection().interface()->isServiceRegistered(caller));

    // SIGKILL can't be caught, so the holder gets no chance to release anything itself.
    holder.stop(SIGKILL);
    EXPECT_TRUE(settles([&] { return logind.heldCount("block") == 0; }));
    EXPECT_FALSE(bus->connection().interface()->isServiceRegistered(caller));
}

} // namespace
