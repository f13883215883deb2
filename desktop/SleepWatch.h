// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "BusLock.h"

#include <QObject>
#include <QString>

#include <functional>
#include <memory>

// While held, a logind delay lock for sleep and a watch on PrepareForSleep: a
// suspend (a closing lid included, which passes over block locks) waits until
// onSleep has run, and the lock is then let go so that the machine sleeps at
// once. The monotonic clock stops while it sleeps, so whatever was timing
// across the sleep must be stopped in onSleep.
class SleepWatch : public QObject {
    Q_OBJECT
public:
    SleepWatch(const QString& who, const QString& why);
    ~SleepWatch() override;

    void setHeld(bool held);
    const BusLock& lock() const { return *m_lock; }

    // Before the machine sleeps, while held.
    std::function<void()> onSleep;
    // On waking from a sleep that onSleep ran for.
    std::function<void()> onWake;

private slots:
    void prepareForSleep(bool start);

private:
    std::unique_ptr<BusLock> m_lock;
    bool m_held = false;
    bool m_watching = false;
    bool m_asleep = false;
    bool m_sleptWhileHeld = false;
};
