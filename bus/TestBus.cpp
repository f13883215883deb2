// SPDX-License-Identifier: GPL-3.0-or-later
#include "TestBus.h"

#include "TestAdaptor.h"

#include <QDBusConnectionInterface>
#include <QDBusMessage>

// Puts a running test on the session bus. The constructor offers the object and then claims the
// name, and m_published becomes true only when both succeed; until then the event methods emit
// nothing. Progress and log path are stored either way, so the property getters stay current, and
// whatever changed goes out in one PropertiesChanged message.
TestBus::TestBus(std::int64_t countsPerSecond, QDBusConnection bus)
    : m_bus(std::move(bus)), m_countsPerSecond(countsPerSecond) {
    if (!m_bus.isConnected())
        return;
    // Made before registerObject, which by default exports an object's adaptors, not its own
    // signals and properties. As a child of this object it is deleted with it.
    new TestAdaptor(this);
    // The object goes up before the name: a listener that asks for the properties as soon as the
    // name appears, as beeptest-events does, must find it there.
    if (!m_bus.registerObject(ObjectPath, this))
        return;
    // Not queued for the name: a second copy must never take over the first's
    // listeners when the first ends.
    if (!m_bus.registerService(ServiceName)) {
        m_bus.unregisterObject(ObjectPath);
        return;
    }
    m_published = true;
}

TestBus::~TestBus() {
    if (!m_published)
        return;
    // The reverse of the constructor's order, so the name never stands without its object.
    m_bus.unregisterService(ServiceName);
    m_bus.unregisterObject(ObjectPath);
}

// With a rate of zero or less the count is passed on unconverted, which also avoids a division by
// zero.
qlonglong TestBus::nanoseconds(CounterValue count) const {
    if (m_countsPerSecond <= 0)
        return count;
    // Whole seconds and the rest apart, so that nothing overflows.
    constexpr std::int64_t NsPerSecond = 1'000'000'000;
    // At 10,000,000 counts per second, 25,000,001 counts give 2 whole seconds and 5,000,001 left
    // over: 2,000,000,000 + 500,000,100 ns.
    return count / m_countsPerSecond * NsPerSecond +
           count % m_countsPerSecond * NsPerSecond / m_countsPerSecond;
}

void TestBus::started(int stage) {
    if (m_published)
        emit Started(stage);
}

void TestBus::shuttleEnded(const ShuttleEnd& shuttle) {
    if (m_published)
        emit ShuttleEnded(shuttle.stage, shuttle.shuttleInStage, shuttle.shuttlesInTest,
                          nanoseconds(shuttle.due), static_cast<double>(shuttle.measured));
}

void TestBus::stageAnnounced(int nextStage) {
    if (m_published)
        emit StageAnnounced(nextStage);
}

void TestBus::paused() {
    if (m_published)
        emit Paused();
}

void TestBus::resumed() {
    if (m_published)
        emit Resumed();
}

void TestBus::stopped() {
    if (m_published)
        emit Stopped();
}

void TestBus::ended() {
    if (m_published)
        emit Ended();
}

void TestBus::progressed(const TestProgress& progress) {
    // The new progress is stored before the comparisons because shuttleStartNs() and
    // shuttleSeconds() below read m_progress; stored later, they would announce the old values.
    const TestProgress before = std::exchange(m_progress, progress);
    QVariantMap changed;
    if (progress.running != before.running)
        changed.insert(QStringLiteral("Running"), progress.running);
    if (progress.paused != before.paused)
        changed.insert(QStringLiteral("Paused"), progress.paused);
    if (progress.stage != before.stage)
        changed.insert(QStringLiteral("Stage"), progress.stage);
    if (progress.shuttleInStage != before.shuttleInStage)
        changed.insert(QStringLiteral("ShuttleInStage"), progress.shuttleInStage);
    if (progress.shuttlesInTest != before.shuttlesInTest)
        changed.insert(QStringLiteral("ShuttlesInTest"), progress.shuttlesInTest);
    if (progress.shuttleStart != before.shuttleStart)
        changed.insert(QStringLiteral("ShuttleStartNs"), shuttleStartNs());
    if (progress.shuttleSeconds != before.shuttleSeconds)
        changed.insert(QStringLiteral("ShuttleSeconds"), shuttleSeconds());
    announceChanges(changed);
}

void TestBus::logOpened(const QString& path) {
    if (path == m_logPath)
        return;
    m_logPath = path;
    announceChanges({{QStringLiteral("LogPath"), m_logPath}});
}

void TestBus::announceChanges(const QVariantMap& changed) {
    if (!m_published || changed.isEmpty())
        return;
    QDBusMessage signal =
        QDBusMessage::createSignal(ObjectPath, QStringLiteral("org.freedesktop.DBus.Properties"),
                                   QStringLiteral("PropertiesChanged"));
    // The empty list names properties changed without a value; here each change carries its own.
    signal << InterfaceName << changed << QStringList();
    m_bus.send(signal);
}
