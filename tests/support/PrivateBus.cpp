// SPDX-License-Identifier: GPL-3.0-or-later
#include "PrivateBus.h"

#include <QDBusMessage>
#include <QDeadlineTimer>
#include <QDir>
#include <QThread>

#include <poll.h>
#include <unistd.h>

// The folder's name goes into a bus address as it stands, so it has no spaces.
PrivateBus::PrivateBus()
    : m_folder(QDir::tempPath() + QStringLiteral("/beeptest-bus-XXXXXX")),
      m_address(QStringLiteral("unix:path=%1/bus").arg(m_folder.path())),
      m_daemon(std::make_unique<ChildProcess>(std::vector<std::string>{
          "dbus-daemon", "--session", "--nofork", "--address=" + m_address.toStdString()})) {
    const QString name = QStringLiteral("test-private-bus-%1").arg(m_folder.path());
    // The daemon needs a moment before its socket accepts clients, so this tries every 20 ms for
    // up to 10 seconds. If time runs out, m_connection is left unconnected.
    for (QDeadlineTimer deadline(10000); !deadline.hasExpired(); QThread::msleep(20)) {
        m_connection = QDBusConnection::connectToBus(m_address, name);
        if (m_connection.isConnected())
            break;
        // Qt keeps even a failed connection under its name and would hand the same one back, so
        // the name is freed before the next try.
        QDBusConnection::disconnectFromBus(name);
    }
}

PrivateBus::~PrivateBus() {
    // The name is read first, as the next line replaces the connection it comes from. Dropping
    // that handle lets disconnectFromBus close the link, which stays open while a reference
    // remains.
    const QString name = m_connection.name();
    m_connection = QDBusConnection(QString());
    QDBusConnection::disconnectFromBus(name);
}

// Both variables lead to the one daemon, so session and system services can be faked side by side.
// Call it before the process first uses Qt's shared session or system bus: Qt opens those once and
// keeps them.
void PrivateBus::point() const {
    qputenv("DBUS_SESSION_BUS_ADDRESS", m_address.toUtf8());
    qputenv("DBUS_SYSTEM_BUS_ADDRESS", m_address.toUtf8());
}

FakeScreenSaver::FakeScreenSaver(QDBusConnection& bus) : m_bus(bus) {
    m_bus.registerObject(QStringLiteral("/org/freedesktop/ScreenSaver"), this,
                         QDBusConnection::ExportAllSlots);
    m_bus.registerService(QStringLiteral("org.freedesktop.ScreenSaver"));
}

FakeScreenSaver::~FakeScreenSaver() {
    m_bus.unregisterService(QStringLiteral("org.freedesktop.ScreenSaver"));
    m_bus.unregisterObject(QStringLiteral("/org/freedesktop/ScreenSaver"));
}

uint FakeScreenSaver::Inhibit(const QString& application, const QString&) {
    calls.append(QStringLiteral("Inhibit"));
    callers.append(message().service());
    // The cookie returned is the key stored here: with m_next at 7, the entry goes under 7, the
    // caller gets 7 and the next call 8.
    active[m_next] = application;
    return m_next++;
}

void FakeScreenSaver::UnInhibit(uint cookie) {
    calls.append(QStringLiteral("UnInhibit"));
    // erase returns 0 for a cookie that is not held, such as one released twice. The flag then
    // stays set through later good calls.
    badCookie = badCookie || active.erase(cookie) == 0;
}

FakeLogind::FakeLogind(QDBusConnection& bus) : m_bus(bus) {
    m_bus.registerObject(QStringLiteral("/org/freedesktop/login1"), this,
                         QDBusConnection::ExportAllSlots);
    m_bus.registerService(QStringLiteral("org.freedesktop.login1"));
}

FakeLogind::~FakeLogind() {
    m_bus.unregisterService(QStringLiteral("org.freedesktop.login1"));
    m_bus.unregisterObject(QStringLiteral("/org/freedesktop/login1"));
    for (const auto& [mode, end] : m_readEnds)
        ::close(end);
}

// The lock is a pipe: the caller gets the write end, and the read end kept here shows whether it
// is still open. The call is noted even when no pipe can be made.
QDBusUnixFileDescriptor FakeLogind::Inhibit(const QString& what, const QString& who,
                                            const QString& why, const QString& mode) {
    calls.append(QStringList{what, who, why, mode}.join(QLatin1Char(' ')));
    int ends[2] = {-1, -1};
    if (::pipe(ends) != 0)
        return {};
    m_readEnds.emplace_back(mode, ends[0]);
    // The local write end must be closed, or the pipe would never hang up and heldCount() would
    // count the lock for good.
    QDBusUnixFileDescriptor handed(ends[1]); // a copy of its own
    ::close(ends[1]);
    return handed;
}

int FakeLogind::heldCount(const QString& mode) const {
    int held = 0;
    for (const auto& [endMode, end] : m_readEnds) {
        // With a zero timeout, poll returns 0 at once while a write end is open and nothing was
        // written. Of two locks in a mode, one released, this counts 1.
        pollfd state{end, POLLIN, 0};
        // The read end reports a hang-up once every write end is closed.
        if (endMode == mode && ::poll(&state, 1, 0) == 0)
            ++held;
    }
    return held;
}

void FakeLogind::prepareForSleep(bool start) {
    QDBusMessage signal = QDBusMessage::createSignal(
        QStringLiteral("/org/freedesktop/login1"), QStringLiteral("org.freedesktop.login1.Manager"),
        QStringLiteral("PrepareForSleep"));
    signal << start;
    m_bus.send(signal);
}

FakePortal::FakePortal(QDBusConnection& bus) : m_bus(bus) {
    m_bus.registerObject(QStringLiteral("/org/freedesktop/portal/desktop"), this,
                         QDBusConnection::ExportAllSlots);
    m_bus.registerService(QStringLiteral("org.freedesktop.portal.Desktop"));
}

FakePortal::~FakePortal() {
    m_bus.unregisterService(QStringLiteral("org.freedesktop.portal.Desktop"));
    // Requests are registered below this path, so the whole tree goes, before QObject's destructor
    // deletes them as children.
    m_bus.unregisterObject(QStringLiteral("/org/freedesktop/portal/desktop"),
                           QDBusConnection::UnregisterTree);
}

QDBusObjectPath FakePortal::Inhibit(const QString&, uint flags, const QVariantMap& options) {
    reasons.append(options.value(QStringLiteral("reason")).toString());
    const QString path =
        QStringLiteral("/org/freedesktop/portal/desktop/request/test/t%1").arg(m_next++);
    auto* request = new FakePortalRequest(*this, path);
    request->setParent(this);
    // Registered before the path is returned, so the caller can call Close on it straight away.
    m_bus.registerObject(path, request, QDBusConnection::ExportAllSlots);
    active[path] = flags;
    return QDBusObjectPath(path);
}

void FakePortalRequest::Close() {
    // The request object stays registered until the portal goes, so a second Close finds nothing
    // to erase and changes nothing.
    m_portal.active.erase(m_path);
}
