// SPDX-License-Identifier: GPL-3.0-or-later
#include "BusLock.h"

#include <QDBusObjectPath>
#include <QDBusPendingCallWatcher>
#include <QDebug>

// Takes and releases idle and sleep locks by D-Bus calls, without waiting for the reply. setHeld()
// records the wanted state and, if no take is under way, sends one or releases the lock by its
// kept answer. When the reply comes, answered() checks its signature, keeps it, and releases it
// again if the lock is no longer wanted. The functions at the end build the separate locks, which
// differ in their take message, expected signature and release step.
BusLock::BusLock(QString what, std::function<QDBusConnection()> connect, QDBusMessage take,
                 QString answerSignature, Release release)
    : m_what(std::move(what)), m_connect(std::move(connect)), m_take(std::move(take)),
      m_answerSignature(std::move(answerSignature)), m_release(std::move(release)) {}

BusLock::~BusLock() {
    // With a take under way this only clears m_wanted; otherwise it releases what is held.
    setHeld(false);
    if (!m_pending)
        return;
    // The answer still comes; it is released then, by the watcher alone.
    m_pending->disconnect(this);
    // The watcher is a child of this object and would be deleted with it, so it is detached to
    // wait for the answer.
    m_pending->setParent(nullptr);
    // The handler works on copies, since this object is gone when the answer comes. Only an answer
    // of the expected kind has a lock to release.
    QObject::connect(static_cast<QDBusPendingCallWatcher*>(m_pending),
                     &QDBusPendingCallWatcher::finished, m_pending,
                     [bus = *m_bus, release = m_release,
                      signature = m_answerSignature](QDBusPendingCallWatcher* call) mutable {
                         call->deleteLater();
                         const QDBusMessage answer = call->reply();
                         if (answer.type() == QDBusMessage::ReplyMessage &&
                             answer.signature() == signature)
                             release(bus, answer);
                     });
}

void BusLock::setHeld(bool held) {
    m_wanted = held;
    if (m_pending)
        return; // answered() finishes the change
    if (!held && m_answer) {
        m_release(*m_bus, *m_answer);
        m_answer.reset();
    } else if (held && !m_answer) {
        // Connected at the first hold, so a program that never runs a test
        // never touches a bus.
        if (!m_bus)
            m_bus = m_connect();
        if (!m_bus->isConnected()) {
            // On this path onSettled runs before setHeld() returns, not later from the event loop.
            report(m_bus->lastError().message());
            if (onSettled)
                onSettled();
            return;
        }
        auto* watcher = new QDBusPendingCallWatcher(m_bus->asyncCall(m_take), this);
        m_pending = watcher;
        connect(watcher, &QDBusPendingCallWatcher::finished, this,
                [this](QDBusPendingCallWatcher* call) {
                    call->deleteLater();
                    // Cleared before answered(), which may call setHeld(false); with m_pending
                    // still set, that call would return without releasing.
                    m_pending = nullptr;
                    answered(call->reply());
                });
    }
}

void BusLock::answered(const QDBusMessage& answer) {
    if (answer.type() != QDBusMessage::ReplyMessage)
        report(answer.errorMessage());
    else if (answer.signature() != m_answerSignature)
        report(QStringLiteral("unexpected answer of type '%1'").arg(answer.signature()));
    else
        m_answer = answer;
    // The hold was given up while the call ran, so the lock is released at once. Hold, release and
    // hold again in that time leaves m_wanted true, and the one answer serves without a second
    // call.
    if (m_answer && !m_wanted)
        setHeld(false);
    if (onSettled)
        onSettled();
}

void BusLock::report(const QString& cause) {
    if (m_reported)
        return;
    // Never reset, so one object warns once, even if a later take fails for another cause.
    m_reported = true;
    qWarning().noquote() << QStringLiteral("Beep Test: %1 not held while a test runs (%2)")
                                .arg(m_what, cause.simplified());
}

std::unique_ptr<BusLock> makeScreenSaverLock(const QString& who, const QString& why) {
    const auto call = [](const QString& method) {
        return QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.ScreenSaver"),
                                              QStringLiteral("/org/freedesktop/ScreenSaver"),
                                              QStringLiteral("org.freedesktop.ScreenSaver"),
                                              method);
    };
    QDBusMessage take = call(QStringLiteral("Inhibit"));
    take << who << why;
    // Signature u is one unsigned integer. It is checked before the answer is kept, so
    // constFirst() finds the cookie.
    return std::make_unique<BusLock>(QStringLiteral("screen saver inhibition"),
                                     &QDBusConnection::sessionBus, take, QStringLiteral("u"),
                                     [call](QDBusConnection& bus, const QDBusMessage& answer) {
                                         QDBusMessage release = call(QStringLiteral("UnInhibit"));
                                         release << answer.arguments().constFirst();
                                         bus.send(release);
                                     });
}

namespace {

std::unique_ptr<BusLock> logindLock(const QString& what, const QString& mode, const QString& who,
                                    const QString& why, const QString& name) {
    QDBusMessage take = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.login1"), QStringLiteral("/org/freedesktop/login1"),
        QStringLiteral("org.freedesktop.login1.Manager"), QStringLiteral("Inhibit"));
    // The call takes what, who, why and mode in this order, which is not the order of the
    // parameters above. Its answer, signature h, is a Unix file descriptor.
    take << what << who << why << mode;
    // Dropping the kept answer closes the descriptor, which releases the lock.
    return std::make_unique<BusLock>(name, &QDBusConnection::systemBus, take, QStringLiteral("h"),
                                     [](QDBusConnection&, const QDBusMessage&) {});
}

} // namespace

std::unique_ptr<BusLock> makeLogindLock(const QString& who, const QString& why) {
    return logindLock(QStringLiteral("idle:sleep"), QStringLiteral("block"), who, why,
                      QStringLiteral("logind idle and sleep lock"));
}

std::unique_ptr<BusLock> makeSleepDelayLock(const QString& who, const QString& why) {
    // Only sleep is named, since logind offers no delay mode for idle.
    return logindLock(QStringLiteral("sleep"), QStringLiteral("delay"), who, why,
                      QStringLiteral("logind sleep delay lock"));
}

std::unique_ptr<BusLock> makePortalLock(const QString& why) {
    // Bit flags, sent together as 12. They are uint because the D-Bus type of an argument follows
    // its C++ type.
    constexpr uint Suspend = 4;
    constexpr uint Idle = 8;
    QDBusMessage take = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.portal.Desktop"),
        QStringLiteral("/org/freedesktop/portal/desktop"),
        QStringLiteral("org.freedesktop.portal.Inhibit"), QStringLiteral("Inhibit"));
    // No parent window: naming a Wayland one would need it exported first.
    take << QString() << Idle + Suspend << QVariantMap{{QStringLiteral("reason"), why}};
    return std::make_unique<BusLock>(
        QStringLiteral("desktop portal inhibition"), &QDBusConnection::sessionBus, take,
        QStringLiteral("o"), [](QDBusConnection& bus, const QDBusMessage& answer) {
            // Close goes to the request object named in the answer, not to the portal's fixed
            // path.
            const auto request = answer.arguments().constFirst().value<QDBusObjectPath>();
            bus.send(QDBusMessage::createMethodCall(
                QStringLiteral("org.freedesktop.portal.Desktop"), request.path(),
                QStringLiteral("org.freedesktop.portal.Request"), QStringLiteral("Close")));
        });
}
