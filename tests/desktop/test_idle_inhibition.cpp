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
    static inline std::unique_ptr<PrivateBus> bus;
    static void SetUpTestSuite() {
        bus = std::make_unique<PrivateBus>();
        bus->point();
    }
    static void TearDownTestSuite() { bus.reset(); }
    void SetUp() override { ASSERT_TRUE(bus->running()) << "dbus-daemon did not start"; }
};

bool settles(const std::function<bool()>& done) {
    return QTest::qWaitFor(done, 5000);
}

TEST_F(IdleInhibitionOnABus, HoldsBothLocksOnceAndReleasesThem) {
    FakeScreenSaver screenSaver(bus->connection());
    FakeLogind logind(bus->connection());
    {
        IdleInhibition inhibition(QStringLiteral("Beep Test"), QStringLiteral("A test runs"));
        inhibition.setHeld(true);
        inhibition.setHeld(true);
        ASSERT_TRUE(
            settles([&] { return logind.heldCount() == 1 && !screenSaver.active.empty(); }));
        EXPECT_EQ(screenSaver.active.begin()->second, "Beep Test");
        EXPECT_EQ(logind.calls, QStringList{"idle:sleep Beep Test A test runs block"});

        inhibition.setHeld(false);
        ASSERT_TRUE(settles([&] { return logind.heldCount() == 0 && screenSaver.active.empty(); }));
        EXPECT_EQ(screenSaver.calls.join(' '), "Inhibit UnInhibit");
        EXPECT_FALSE(screenSaver.badCookie);

        // Held again, then let go by destruction before the service has answered.
        inhibition.setHeld(true);
        ASSERT_TRUE(
            settles([&] { return logind.heldCount() == 1 && !screenSaver.active.empty(); }));
    }
    EXPECT_TRUE(settles([&] { return logind.heldCount() == 0 && screenSaver.active.empty(); }));
    EXPECT_EQ(screenSaver.calls.size(), 4);
    EXPECT_FALSE(screenSaver.badCookie);
}

// Changes faster than the bus answers: whatever was asked last is what stays.
TEST_F(IdleInhibitionOnABus, ChangesWhileATakeIsUnderWayEndInTheLastOne) {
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
        FakeLogind logind(bus->connection());
        IdleInhibition inhibition(QStringLiteral("Beep Test"), QStringLiteral("A test runs"));
        for (bool held : c.changes)
            inhibition.setHeld(held);
        const std::size_t expected = c.heldAtEnd ? 1 : 0;
        // Every take is answered before the state is final.
        EXPECT_TRUE(settles([&] {
            return static_cast<std::size_t>(screenSaver.calls.size()) ==
                       static_cast<std::size_t>(logind.calls.size()) * 2 - expected &&
                   !logind.calls.isEmpty() && screenSaver.active.size() == expected &&
                   logind.heldCount() == static_cast<int>(expected);
        })) << screenSaver.calls.join(' ').toStdString();
        QTest::qWait(100);
        EXPECT_EQ(screenSaver.active.size(), expected);
        EXPECT_EQ(logind.heldCount(), static_cast<int>(expected));
        EXPECT_FALSE(screenSaver.badCookie);
    }
}

TEST_F(IdleInhibitionOnABus, MissingServicesAreReportedOnceAndNothingElseHappens) {
    MessageLog messages;
    IdleInhibition inhibition(QStringLiteral("Beep Test"), QStringLiteral("A test runs"));
    for (int round = 0; round < 3; ++round) {
        inhibition.setHeld(true);
        QTest::qWait(200);
        inhibition.setHeld(false);
    }
    ASSERT_TRUE(settles([&] { return messages.lines().size() >= 2; }));
    QTest::qWait(200);
    ASSERT_EQ(messages.lines().size(), 2) << messages.lines().join('\n').toStdString();
    EXPECT_TRUE(messages.lines().filter("screen saver inhibition not held").size() == 1);
    EXPECT_TRUE(messages.lines().filter("logind idle and sleep lock not held").size() == 1);
    for (const QString& line : messages.lines())
        EXPECT_FALSE(line.contains('\n'));
    EXPECT_FALSE(inhibition.screenSaver().holding());

    // A service that turns up later is used at the next hold.
    FakeScreenSaver screenSaver(bus->connection());
    inhibition.setHeld(true);
    EXPECT_TRUE(settles([&] { return screenSaver.active.size() == 1; }));
}

// A crash or kill leaves nothing held: the descriptor closes with the process,
// and the screen saver service sees the caller's bus name go, which is when
// the desktop's own services drop its cookies.
TEST_F(IdleInhibitionOnABus, AKilledHolderLeavesNothingHeld) {
    FakeScreenSaver screenSaver(bus->connection());
    FakeLogind logind(bus->connection());
    ChildProcess holder({IDLE_HOLDER}, ChildProcess::Output::Capture);
    ASSERT_TRUE(holder.started());
    std::string said;
    ASSERT_TRUE(settles([&] {
        pollfd output{holder.output(), POLLIN, 0};
        char buffer[16];
        if (::poll(&output, 1, 0) > 0)
            if (const ssize_t got = ::read(holder.output(), buffer, sizeof buffer); got > 0)
                said.append(buffer, static_cast<std::size_t>(got));
        return said == "held\n";
    })) << said;
    EXPECT_EQ(logind.heldCount(), 1);
    ASSERT_EQ(screenSaver.callers.size(), 1);
    const QString caller = screenSaver.callers.constFirst();
    EXPECT_TRUE(bus->connection().interface()->isServiceRegistered(caller));

    holder.stop(SIGKILL);
    EXPECT_TRUE(settles([&] { return logind.heldCount() == 0; }));
    EXPECT_FALSE(bus->connection().interface()->isServiceRegistered(caller));
}

} // namespace
