// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "ChildProcess.h"

#include <QDBusConnection>
#include <QDBusContext>
#include <QDBusObjectPath>
#include <QDBusUnixFileDescriptor>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <QVariantMap>

#include <map>
#include <memory>
#include <utility>
#include <vector>

// A dbus-daemon of our own on a socket in a temporary folder, ended with this
// object. point() makes it both the session and the system bus of this process
// and of the children it starts; that must happen before anything in the
// process first connects to either bus, since Qt and libdbus keep the first.
class PrivateBus {
public:
    PrivateBus();
    ~PrivateBus();
    bool running() const { return m_connection.isConnected(); }
    const QString& address() const { return m_address; }
    void point() const;
    // A connection of the test's own on this bus, for services it plays.
    QDBusConnection& connection() { return m_connection; }

private:
    QTemporaryDir m_folder;
    QString m_address;
    std::unique_ptr<ChildProcess> m_daemon;
    QDBusConnection m_connection{QString()};
};

// Plays the desktop's screen saver service and notes every call.
class FakeScreenSaver : public QObject, protected QDBusContext {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.ScreenSaver")
public:
    explicit FakeScreenSaver(QDBusConnection& bus);
    ~FakeScreenSaver() override;

    QStringList calls;              // "Inhibit", "UnInhibit" in the order they came
    std::map<uint, QString> active; // cookie -> the caller's application name
    QStringList callers;            // the bus name of each Inhibit's caller
    bool badCookie = false;         // an UnInhibit of a cookie not handed out

public slots:
    uint Inhibit(const QString& application, const QString& reason);
    void UnInhibit(uint cookie);

private:
    QDBusConnection m_bus;
    uint m_next = 1;
};

// Plays logind's Inhibit: answers with one end of a pipe and keeps the other,
// so a lock is held exactly as long as some process keeps its end open. Also
// announces a sleep and the waking from it, as logind does.
class FakeLogind : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.login1.Manager")
public:
    explicit FakeLogind(QDBusConnection& bus);
    ~FakeLogind() override;

    QStringList calls; // "what who why mode" of each Inhibit
    // Handed-out descriptors of a mode ("block", "delay") still open somewhere.
    int heldCount(const QString& mode) const;
    // Sends PrepareForSleep(start).
    void prepareForSleep(bool start);

public slots:
    QDBusUnixFileDescriptor Inhibit(const QString& what, const QString& who, const QString& why,
                                    const QString& mode);

private:
    QDBusConnection m_bus;
    std::vector<std::pair<QString, int>> m_readEnds; // mode, read end
};

// Plays the desktop portal's Inhibit: each call answers with a request object
// of its own, and the inhibition lasts until that request is closed.
class FakePortal : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.portal.Inhibit")
public:
    explicit FakePortal(QDBusConnection& bus);
    ~FakePortal() override;

    std::map<QString, uint> active; // request path -> flags
    QStringList reasons;            // the "reason" option of each Inhibit

public slots:
    QDBusObjectPath Inhibit(const QString& window, uint flags, const QVariantMap& options);

private:
    QDBusConnection m_bus;
    int m_next = 1;
};

// One request the portal answered with: Close ends it.
class FakePortalRequest : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.portal.Request")
public:
    FakePortalRequest(FakePortal& portal, QString path)
        : m_portal(portal), m_path(std::move(path)) {}

public slots:
    void Close();

private:
    FakePortal& m_portal;
    QString m_path;
};
