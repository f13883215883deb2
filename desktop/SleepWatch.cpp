// SPDX-License-Identifier: GPL-3.0-or-later
#include "SleepWatch.h"

#include <QDBusConnection>

SleepWatch::SleepWatch(const QString& who, const QString& why)
    : m_lock(makeSleepDelayLock(who, why)) {}

SleepWatch::~SleepWatch() = default;

void SleepWatch::setHeld(bool held) {
    m_held = held;
    // Watched from the first hold on, so a program that never runs a test
    // never touches the system bus.
    if (held && !m_watching) {
        m_watching = true;
        QDBusConnection::systemBus().connect(
            QStringLiteral("org.freedesktop.login1"), QStringLiteral("/org/freedesktop/login1"),
            QStringLiteral("org.freedesktop.login1.Manager"), QStringLiteral("PrepareForSleep"),
            this, SLOT(prepareForSleep(bool)));
    }
    // Not taken again while asleep: that would hold the sleep up.
    m_lock->setHeld(held && !m_asleep);
}

void SleepWatch::prepareForSleep(bool start) {
    if (start == m_asleep)
        return;
    m_asleep = start;
    if (start) {
        m_sleptWhileHeld = m_held;
        if (m_held && onSleep)
            onSleep();
        m_lock->setHeld(false);
        return;
    }
    m_lock->setHeld(m_held);
    if (m_sleptWhileHeld && onWake)
        onWake();
    m_sleptWhileHeld = false;
}
