// SPDX-License-Identifier: GPL-3.0-or-later
// The running test as other programs see it on the session bus: its name, its
// signals with their arguments, its properties and what PropertiesChanged says.
#include "PrivateBus.h"
#include "TestBus.h"
#include "TestProxy.h"

#include <gtest/gtest.h>

#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusPendingCall>
#include <QDBusPendingReply>
#include <QSignalSpy>
#include <QTest>

#include <memory>

namespace {

// Plays both the program and its listener in one thread over a bus daemon started for the tests,
// and compares what TestBus is told with what arrives on the other side. The program's end has a
// named connection of its own, while the listener uses the fixture's. Signals, property changes
// and replies arrive only while the event loop runs, so the checks wait in it, for at most this
// many milliseconds, instead of blocking. The last test runs TestBus with no bus at all.
constexpr int WaitMs = 5000;

// Keeps each PropertiesChanged of the test's interface.
class PropertyWatch : public QObject {
    Q_OBJECT
public:
    explicit PropertyWatch(QDBusConnection& bus) {
        bus.connect(TestBus::ServiceName, TestBus::ObjectPath,
                    QStringLiteral("org.freedesktop.DBus.Properties"),
                    QStringLiteral("PropertiesChanged"), this,
                    SLOT(changed(QString, QVariantMap, QStringList)));
    }
    std::vector<QVariantMap> changes;

public slots:
    void changed(const QString& interface, const QVariantMap& values, const QStringList&) {
        // The signal belongs to the standard properties interface and names in its first argument
        // the interface whose values changed, so changes of another interface on the same object
        // must be left out here.
        if (interface == TestBus::InterfaceName)
            changes.push_back(values);
    }
};

struct OnABus : ::testing::Test {
    // One daemon serves the whole suite, so each test has to give up the service name and its own
    // connections before it ends, or the next one finds the name taken.
    static inline std::unique_ptr<PrivateBus> bus;
    static void SetUpTestSuite() { bus = std::make_unique<PrivateBus>(); }
    static void TearDownTestSuite() { bus.reset(); }

    // A connection of its own, as the program has.
    static QDBusConnection connectionNamed(const QString& name) {
        // Qt keeps the connection under this name until disconnectFromBus is called; asking again
        // for a name still in use would return the old connection instead of opening another.
        return QDBusConnection::connectToBus(bus->address(), name);
    }

    // The properties as a late listener reads them, without blocking this
    // thread, which also serves them.
    static QVariantMap allProperties() {
        QDBusMessage call = QDBusMessage::createMethodCall(
            TestBus::ServiceName, TestBus::ObjectPath,
            QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("GetAll"));
        call << TestBus::InterfaceName;
        QDBusPendingReply<QVariantMap> reply = bus->connection().asyncCall(call);
        // Waiting here runs the event loop, which lets the TestBus object in this same thread
        // answer the call.
        EXPECT_TRUE(QTest::qWaitFor([&] { return reply.isFinished(); }, WaitMs));
        EXPECT_FALSE(reply.isError()) << reply.error().message().toStdString();
        return reply.value();
    }

    // A fatal failure in SetUp makes the framework skip the test body, so no test runs against a
    // daemon that is not there.
    void SetUp() override { ASSERT_TRUE(bus->running()) << "dbus-daemon did not start"; }
};

} // namespace

TEST_F(OnABus, ListenersGetEveryMomentAndWhereTheTestStands) {
    QDBusConnection program = connectionNamed(QStringLiteral("program"));
    // A counter of 10 MHz: the bus speaks nanoseconds whatever the counter.
    auto test = std::make_unique<TestBus>(10'000'000, program);
    ASSERT_TRUE(test->published());
    // The owner is compared by unique connection name, which shows that the program's connection
    // holds the service and not the listener's.
    EXPECT_EQ(bus->connection().interface()->serviceOwner(TestBus::ServiceName).value(),
              program.baseService());

    OrgBeeptestTest1Interface listener(TestBus::ServiceName, TestBus::ObjectPath,
                                       bus->connection());
    QSignalSpy started(&listener, &OrgBeeptestTest1Interface::Started);
    QSignalSpy shuttles(&listener, &OrgBeeptestTest1Interface::ShuttleEnded);
    QSignalSpy announced(&listener, &OrgBeeptestTest1Interface::StageAnnounced);
    QSignalSpy paused(&listener, &OrgBeeptestTest1Interface::Paused);
    QSignalSpy resumed(&listener, &OrgBeeptestTest1Interface::Resumed);
    QSignalSpy stopped(&listener, &OrgBeeptestTest1Interface::Stopped);
    QSignalSpy ended(&listener, &OrgBeeptestTest1Interface::Ended);
    PropertyWatch watch(bus->connection());
    // The match rules reach the daemon before anything is sent.
    QTest::qWait(100);

    test->logOpened(QStringLiteral("/home/coach/Beep Test/test.txt"));
    test->started(1);
    // At 10 MHz one count is 100 ns, so 50'000'000 counts are 5 s and must arrive as 5'000'000'000
    // ns; the 140'000'000 below become 14'000'000'000.
    test->progressed({true, false, 1, 0, 0, 50'000'000, 9.0f});
    test->shuttleEnded({1, 1, 1, 140'000'000, 9.000123456789L});
    test->progressed({true, false, 1, 1, 1, 140'000'000, 9.0f});
    test->stageAnnounced(2);
    test->paused();
    test->resumed();
    test->stopped();
    test->ended();
    // The bus keeps the order of messages from one sender, so once the last signal is here the
    // earlier ones have arrived too and can be counted without further waiting.
    ASSERT_TRUE(QTest::qWaitFor([&] { return ended.size() == 1; }, WaitMs));

    ASSERT_EQ(started.size(), 1);
    EXPECT_EQ(started[0][0].toInt(), 1);
    ASSERT_EQ(shuttles.size(), 1);
    EXPECT_EQ(shuttles[0][0].toInt(), 1);
    EXPECT_EQ(shuttles[0][1].toInt(), 1);
    EXPECT_EQ(shuttles[0][2].toInt(), 1);
    EXPECT_EQ(shuttles[0][3].toLongLong(), 14'000'000'000);
    // A float holds only about seven digits, so this comparison fails if the measured time is
    // narrowed to one on its way.
    EXPECT_EQ(shuttles[0][4].toDouble(), 9.000123456789);
    ASSERT_EQ(announced.size(), 1);
    EXPECT_EQ(announced[0][0].toInt(), 2);
    EXPECT_EQ(paused.size(), 1);
    EXPECT_EQ(resumed.size(), 1);
    EXPECT_EQ(stopped.size(), 1);

    // Each change says only what changed.
    ASSERT_TRUE(QTest::qWaitFor([&] { return watch.changes.size() == 3; }, WaitMs));
    // The three changes come from logOpened and the two progressed calls. Whole maps are compared,
    // so a value sent without having changed fails the test just as a missing one does.
    EXPECT_EQ(watch.changes[0], (QVariantMap{{QStringLiteral("LogPath"),
                                              QStringLiteral("/home/coach/Beep Test/test.txt")}}));
    // Paused and the two shuttle counts are absent because false and zero were already their
    // values.
    EXPECT_EQ(watch.changes[1],
              (QVariantMap{{QStringLiteral("Running"), true},
                           {QStringLiteral("Stage"), 1},
                           {QStringLiteral("ShuttleStartNs"), qlonglong{5'000'000'000}},
                           {QStringLiteral("ShuttleSeconds"), 9.0}}));
    EXPECT_EQ(watch.changes[2],
              (QVariantMap{{QStringLiteral("ShuttleInStage"), 1},
                           {QStringLiteral("ShuttlesInTest"), 1},
                           {QStringLiteral("ShuttleStartNs"), qlonglong{14'000'000'000}}}));

    // A listener that joins now reads the same.
    const QVariantMap properties = allProperties();
    // Still true after stopped and ended: those calls send signals, while the properties keep what
    // the last progressed call gave them.
    EXPECT_EQ(properties.value(QStringLiteral("Running")), true);
    EXPECT_EQ(properties.value(QStringLiteral("Paused")), false);
    EXPECT_EQ(properties.value(QStringLiteral("Stage")), 1);
    EXPECT_EQ(properties.value(QStringLiteral("ShuttleInStage")), 1);
    EXPECT_EQ(properties.value(QStringLiteral("ShuttlesInTest")), 1);
    EXPECT_EQ(properties.value(QStringLiteral("ShuttleStartNs")), qlonglong{14'000'000'000});
    EXPECT_EQ(properties.value(QStringLiteral("ShuttleSeconds")), 9.0);
    EXPECT_EQ(properties.value(QStringLiteral("LogPath")),
              QStringLiteral("/home/coach/Beep Test/test.txt"));

    // The name goes with the program.
    test.reset();
    // The daemon is asked repeatedly, because the name is free only once it has handled the
    // release.
    EXPECT_TRUE(QTest::qWaitFor(
        [] { return !bus->connection().interface()->isServiceRegistered(TestBus::ServiceName); },
        WaitMs));
    QDBusConnection::disconnectFromBus(program.name());
}

TEST_F(OnABus, ASecondCopyLeavesTheNameToTheFirst) {
    QDBusConnection first = connectionNamed(QStringLiteral("first"));
    QDBusConnection second = connectionNamed(QStringLiteral("second"));
    // Held by pointer so that it can be destroyed while secondTest is still alive.
    auto firstTest = std::make_unique<TestBus>(1'000'000'000, first);
    TestBus secondTest(1'000'000'000, second);
    EXPECT_TRUE(firstTest->published());
    EXPECT_FALSE(secondTest.published());
    EXPECT_EQ(bus->connection().interface()->serviceOwner(TestBus::ServiceName).value(),
              first.baseService());

    // Nor does it queue for the name: when the first ends, the name is free,
    // not handed to a copy whose window its listeners never saw.
    firstTest.reset();
    // secondTest still exists here, so if it had queued, the daemon would pass it the name at
    // once, the service would stay registered and this wait would run out.
    EXPECT_TRUE(QTest::qWaitFor(
        [] { return !bus->connection().interface()->isServiceRegistered(TestBus::ServiceName); },
        WaitMs));
    QDBusConnection::disconnectFromBus(first.name());
    QDBusConnection::disconnectFromBus(second.name());
}

TEST(WithoutABus, TheTestIsKeptToItself) {
    // A name that was never connected gives a disconnected QDBusConnection, so the calls below
    // have nowhere to send and must still update the test's own record.
    TestBus test(1'000'000'000, QDBusConnection(QStringLiteral("no such bus")));
    EXPECT_FALSE(test.published());
    test.logOpened(QStringLiteral("/tmp/test.txt"));
    test.started(1);
    test.progressed({true, false, 1, 0, 0, 1, 9.0f});
    test.shuttleEnded({1, 1, 1, 2, 9.0L});
    test.ended();
    EXPECT_EQ(test.stage(), 1) << "still knows where the test stands";
}

#include "test_test_bus.moc"
