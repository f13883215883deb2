// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QDBusConnection>
#include <QDBusMessage>
#include <QObject>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

// One idle lock taken over D-Bus. Taking it is asynchronous, so the window's
// thread never waits on a bus; a release asked for while the take is under way
// is carried out when its answer comes, even after this object is gone. A bus
// or service that does not answer is reported once on stderr, and the lock is
// then left out until the next hold.
class BusLock : public QObject {
    Q_OBJECT
public:
    // Hands back what the service's answer holds the lock by.
    using Release = std::function<void(QDBusConnection&, const QDBusMessage& answer)>;

    BusLock(QString what, std::function<QDBusConnection()> connect, QDBusMessage take,
            QString answerSignature, Release release);
    ~BusLock() override;

    void setHeld(bool held);
    // Taken and not yet released: the service's answer has come.
    bool holding() const { return m_answer.has_value(); }
    // Asked for and not yet answered.
    bool pending() const { return m_pending != nullptr; }
    // Runs whenever a take has come to an end, held or not.
    std::function<void()> onSettled;

private:
    void answered(const QDBusMessage& answer);
    void report(const QString& cause);

    QString m_what;
    std::function<QDBusConnection()> m_connect;
    std::optional<QDBusConnection> m_bus;
    QDBusMessage m_take;
    QString m_answerSignature;
    Release m_release;
    // The answer is kept whole: a descriptor in it stays open as long as it.
    std::optional<QDBusMessage> m_answer;
    QObject* m_pending = nullptr;
    bool m_wanted = false;
    bool m_reported = false;
};

// org.freedesktop.ScreenSaver on the session bus: Inhibit answers with a
// cookie that UnInhibit hands back. The service forgets the cookie when our
// connection closes, so a crash leaves nothing inhibited.
std::unique_ptr<BusLock> makeScreenSaverLock(const QString& who, const QString& why);

// logind's idle and sleep lock on the system bus: held for as long as the
// descriptor it answers with stays open, which it does not past our process.
std::unique_ptr<BusLock> makeLogindLock(const QString& who, const QString& why);

// logind's delay lock for sleep: a suspend, even one a closing lid starts past
// every block lock, waits (a few seconds at most) until it is released.
std::unique_ptr<BusLock> makeSleepDelayLock(const QString& who, const QString& why);

// The desktop portal's Inhibit (idle and suspend) on the session bus, which
// GNOME, KDE and sandboxed builds answer: it answers with a request object
// that is closed to release. The portal drops it when our connection closes.
std::unique_ptr<BusLock> makePortalLock(const QString& why);
