// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "TestEvents.h"

#include <QDBusConnection>
#include <QObject>
#include <QString>

#include <cstdint>

// Offers the running test on the session bus as org.beeptest.Test1: its moments
// as signals, where it stands as properties. Without a bus, or when another
// copy of the program owns the name, it stays silent and the program runs as
// ever.
class TestBus final : public QObject, public TestEvents {
    Q_OBJECT
    Q_PROPERTY(bool Running READ isRunning)
    Q_PROPERTY(bool Paused READ isPaused)
    Q_PROPERTY(int Stage READ stage)
    Q_PROPERTY(int ShuttleInStage READ shuttleInStage)
    Q_PROPERTY(int ShuttlesInTest READ shuttlesInTest)
    Q_PROPERTY(qlonglong ShuttleStartNs READ shuttleStartNs)
    Q_PROPERTY(double ShuttleSeconds READ shuttleSeconds)
    Q_PROPERTY(QString LogPath READ logPath)
public:
    static inline const QString ServiceName = QStringLiteral("org.beeptest.BeepTest");
    static inline const QString ObjectPath = QStringLiteral("/org/beeptest/BeepTest/Test");
    static inline const QString InterfaceName = QStringLiteral("org.beeptest.Test1");

    // countsPerSecond turns the counter's values into the nanoseconds the
    // interface speaks.
    explicit TestBus(std::int64_t countsPerSecond,
                     QDBusConnection bus = QDBusConnection::sessionBus());
    ~TestBus() override;
    TestBus(const TestBus&) = delete;
    TestBus& operator=(const TestBus&) = delete;

    // Whether the name is ours and the object offered.
    bool published() const { return m_published; }

    void started(int stage) override;
    void shuttleEnded(const ShuttleEnd& shuttle) override;
    void stageAnnounced(int nextStage) override;
    void paused() override;
    void resumed() override;
    void stopped() override;
    void ended() override;
    void progressed(const TestProgress& progress) override;
    void logOpened(const QString& path) override;

    bool isRunning() const { return m_progress.running; }
    bool isPaused() const { return m_progress.paused; }
    int stage() const { return m_progress.stage; }
    int shuttleInStage() const { return m_progress.shuttleInStage; }
    int shuttlesInTest() const { return m_progress.shuttlesInTest; }
    qlonglong shuttleStartNs() const { return nanoseconds(m_progress.shuttleStart); }
    double shuttleSeconds() const { return m_progress.shuttleSeconds; }
    QString logPath() const { return m_logPath; }

signals:
    void Started(int stage);
    void ShuttleEnded(int stage, int shuttleInStage, int shuttlesInTest, qlonglong dueNs,
                      double measuredSeconds);
    void StageAnnounced(int nextStage);
    void Paused();
    void Resumed();
    void Stopped();
    void Ended();

private:
    qlonglong nanoseconds(CounterValue count) const;
    void announceChanges(const QVariantMap& changed);

    QDBusConnection m_bus;
    std::int64_t m_countsPerSecond;
    bool m_published = false;
    TestProgress m_progress;
    QString m_logPath;
};
