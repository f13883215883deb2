// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "ChildProcess.h"

#include <QDBusConnection>
#include <QDBusContext>
#include <QDBusUnixFileDescriptor>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <map>
#include <memory>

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
// so a lock is held exactly as long as some process keeps its end open.
class FakeLogind : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.login1.Manager")
public:
    explicit FakeLogind(QDBusConnection& bus);
    ~FakeLogind() override;

    QStringList calls;     // "what who why mode" of each Inhibit
    int heldCount() const; // handed-out descriptors still open somewhere

public slots:
    QDBusUnixFileDescriptor Inhibit(const QString& what, const QString& who, const QString& why,
                                    const QString& mode);

private:
    QDBusConnection m_bus;
    std::vector<int> m_readEnds;
};
