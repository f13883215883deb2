// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "HistoryRecords.h"
#include "MonotonicClock.h"
#include "StageInterval.h"
#include "TestSession.h"

#include <QDBusConnection>
#include <QObject>
#include <QString>
#include <QVariantMap>

#include <memory>
#include <optional>

class OrgBeeptestTest1Interface;
class QDBusPendingCallWatcher;
class QDBusServiceWatcher;

// Follows the test program (org.beeptest.Test1 on the session bus) into a
// TestSession: one session per test, fed every signal with the time it came
// on the injected clock. A program that is already running a test when this
// starts, or that appears later mid-test, is joined from its properties. The
// program may come and go; the bus is never needed to keep what is stored.
class TestFollower : public QObject {
    Q_OBJECT
public:
    static inline const QString ServiceName = QStringLiteral("org.beeptest.BeepTest");
    static inline const QString ObjectPath = QStringLiteral("/org/beeptest/BeepTest/Test");
    static inline const QString InterfaceName = QStringLiteral("org.beeptest.Test1");

    TestFollower(QDBusConnection bus, MonotonicClock clock, QObject* parent = nullptr);
    ~TestFollower() override;
    TestFollower(const TestFollower&) = delete;
    TestFollower& operator=(const TestFollower&) = delete;

    bool programPresent() const { return m_present; }
    // The test followed now, or the last one; null before the first.
    TestSession* session() const { return m_session.get(); }
    bool joinedLate() const { return m_joinedLate; }
    // Counts the sessions made, so that a test is told from the one before.
    int testNumber() const { return m_testNumber; }
    // The log the program writes, as its LogPath property last said.
    const QString& logPath() const { return m_logPath; }
    MonotonicNs now() const { return m_clock(); }
    const StageIntervalTable& schedule() const { return m_schedule; }
    // Goes on with a session rebuilt from what was stored of the test being
    // followed (after a restart mid-test); the signals feed it from here on.
    void adoptSession(std::unique_ptr<TestSession> session);
    // Time into the test with the pauses left out; for a test joined late, the
    // shuttles before the join count at their stage's scheduled length.
    std::int64_t activeNs(MonotonicNs now) const;

signals:
    void programAppeared();
    // midTest: a test was running, and has been stopped where it stood.
    void programVanished(bool midTest);
    void testStarted();
    void testJoined();
    // After every event the session took in.
    void changed();
    // Each moment as the session took it in, for keeping (testId left 0).
    void moment(const TestEventRecord& event);
    // Stopped, Ended, or the program gone during the test.
    void testOver();

private slots:
    void onPropertiesChanged(const QString& interface, const QVariantMap& changed,
                             const QStringList& invalidated);

private:
    void appeared();
    void vanished();
    void join(const QVariantMap& properties);
    // Hands a resume still waiting for its ShuttleStartNs to the session, at
    // the time the signal came.
    void flushResume();
    // Applies one event to the session when there is one to apply it to.
    bool following() const;
    void afterEvent();

    QDBusConnection m_bus;
    MonotonicClock m_clock;
    StageIntervalTable m_schedule;
    std::unique_ptr<OrgBeeptestTest1Interface> m_proxy;
    std::unique_ptr<QDBusServiceWatcher> m_watcher;
    std::unique_ptr<TestSession> m_session;
    bool m_present = false;
    bool m_joinedLate = false;
    int m_testNumber = 0;
    // Signals that come while the properties are asked for are already in them.
    int m_joinGeneration = 0;
    bool m_joinPending = false;
    std::optional<MonotonicNs> m_resumePendingSince;
    QString m_logPath;

    MonotonicNs m_startNs = 0;
    std::int64_t m_pausedNs = 0;
    std::optional<MonotonicNs> m_pausedSince;
    std::optional<MonotonicNs> m_endNs;
};
