// SPDX-License-Identifier: GPL-3.0-or-later
#include "TestFollower.h"

#include "StageSpeed.h"
#include "TestEnding.h"
#include "TestProxy.h"

#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusServiceWatcher>

#include <algorithm>
#include <array>
#include <utility>

// Turns the test program's D-Bus signals into a TestSession and a stream of moments for storing.
// Most handlers first settle a pending resume, then change the session, emit moment() and finally
// changed(). A program already on the bus is asked for its properties by appeared(), and join()
// builds a session from the answer; until then following() holds back every signal but Started.
// The generation number voids answers that events have overtaken. Start, pause and end times are
// kept beside the session for activeNs().
TestFollower::TestFollower(QDBusConnection bus, MonotonicClock clock, QObject* parent)
    : QObject(parent), m_bus(std::move(bus)), m_clock(std::move(clock)) {
    m_schedule.fill();
    if (!m_bus.isConnected())
        return;
    m_proxy = std::make_unique<OrgBeeptestTest1Interface>(ServiceName, ObjectPath, m_bus);
    using Proxy = OrgBeeptestTest1Interface;

    connect(m_proxy.get(), &Proxy::Started, this, [this](int stage) {
        // A fresh test: whatever the properties were being asked for is older.
        m_joinPending = false;
        // An answer still on its way now fails its generation check, so join() cannot replace the
        // new session.
        ++m_joinGeneration;
        m_resumePendingSince.reset();
        const MonotonicNs now = m_clock();
        m_session = std::make_unique<TestSession>(m_schedule);
        ++m_testNumber;
        m_session->started(stage, now);
        m_joinedLate = false;
        m_startNs = now;
        m_pausedNs = 0;
        m_pausedSince.reset();
        m_endNs.reset();
        emit testStarted();
        emit moment({0, 0, TestEventKind::Started, now, stage, 0, 0});
        afterEvent();
    });
    connect(m_proxy.get(), &Proxy::ShuttleEnded, this,
            [this](int stage, int inStage, int inTest, qlonglong dueNs, double) {
                if (!following())
                    return;
                // The beep proves that the test goes on; a resume still waiting for its exact time
                // has to reach the session before the shuttle does.
                flushResume();
                m_session->shuttleEnded(stage, inStage, inTest, dueNs);
                emit moment({0, 0, TestEventKind::ShuttleEnded, dueNs, stage, inStage, inTest});
                afterEvent();
            });
    connect(m_proxy.get(), &Proxy::StageAnnounced, this, [this](int nextStage) {
        if (!following())
            return;
        flushResume();
        const MonotonicNs now = m_clock();
        m_session->stageAnnounced(nextStage, now);
        emit moment({0, 0, TestEventKind::StageAnnounced, now, nextStage, 0, 0});
        afterEvent();
    });
    connect(m_proxy.get(), &Proxy::Paused, this, [this] {
        if (!following())
            return;
        flushResume();
        const MonotonicNs now = m_clock();
        m_session->paused(now);
        // A repeated Paused keeps the first instant: paused at 100 s and again at 110 s still
        // counts from 100.
        if (!m_pausedSince)
            m_pausedSince = now;
        emit moment({0, 0, TestEventKind::Paused, now, 0, 0, 0});
        afterEvent();
    });
    // Only notes the resume. onPropertiesChanged() replaces this reading with ShuttleStartNs if
    // that arrives first; otherwise the next event applies it as it is.
    connect(m_proxy.get(), &Proxy::Resumed, this, [this] {
        if (!following())
            return;
        // The program's own reading of the resume follows in PropertiesChanged.
        m_resumePendingSince = m_clock();
    });
    const auto finish = [this](bool byTest) {
        if (!following())
            return;
        flushResume();
        const MonotonicNs now = m_clock();
        // Read before the phase changes. A second end then stops below, leaving m_endNs alone and
        // emitting testOver() no second time.
        const bool wasOn = m_session->phase() == SessionPhase::Running ||
                           m_session->phase() == SessionPhase::Paused;
        if (byTest)
            m_session->ended(now);
        else
            m_session->stopped(now);
        if (!wasOn)
            return;
        emit moment({0, 0, byTest ? TestEventKind::Ended : TestEventKind::Stopped, now, 0, 0, 0});
        // Closes a pause still open at the end, so that it is not counted as active time.
        if (m_pausedSince)
            m_pausedNs += now - *std::exchange(m_pausedSince, std::nullopt);
        m_endNs = now;
        afterEvent();
        emit testOver();
    };
    connect(m_proxy.get(), &Proxy::Stopped, this, [finish] { finish(false); });
    connect(m_proxy.get(), &Proxy::Ended, this, [finish] { finish(true); });
    m_bus.connect(ServiceName, ObjectPath, QStringLiteral("org.freedesktop.DBus.Properties"),
                  QStringLiteral("PropertiesChanged"), this,
                  SLOT(onPropertiesChanged(QString, QVariantMap, QStringList)));

    m_watcher = std::make_unique<QDBusServiceWatcher>(
        ServiceName, m_bus,
        QDBusServiceWatcher::WatchForRegistration | QDBusServiceWatcher::WatchForUnregistration);
    connect(m_watcher.get(), &QDBusServiceWatcher::serviceRegistered, this, [this] { appeared(); });
    connect(m_watcher.get(), &QDBusServiceWatcher::serviceUnregistered, this,
            [this] { vanished(); });
    // The watcher reports only changes from now on, so a program already present is looked for
    // once. Asking after the watcher is set up leaves no gap between the two.
    if (m_bus.interface() && m_bus.interface()->isServiceRegistered(ServiceName).value())
        appeared();
}

TestFollower::~TestFollower() = default;

// While an answer is awaited even an existing session gets no signals, as join() may be about to
// replace it.
bool TestFollower::following() const {
    return m_session && !m_joinPending;
}

void TestFollower::afterEvent() {
    emit changed();
}

// Emptying the pending time makes a second call do nothing. A pause from 100 s with a resume at
// 130 s adds 30 s to m_pausedNs.
void TestFollower::flushResume() {
    if (!m_resumePendingSince || !m_session)
        return;
    const MonotonicNs at = *std::exchange(m_resumePendingSince, std::nullopt);
    m_session->resumed(at);
    if (m_pausedSince)
        m_pausedNs += at - *std::exchange(m_pausedSince, std::nullopt);
    emit moment({0, 0, TestEventKind::Resumed, at, 0, 0, 0});
    afterEvent();
}

void TestFollower::appeared() {
    m_present = true;
    emit programAppeared();
    // Asked without blocking: the window's thread never waits on the program.
    QDBusMessage call = QDBusMessage::createMethodCall(
        ServiceName, ObjectPath, QStringLiteral("org.freedesktop.DBus.Properties"),
        QStringLiteral("GetAll"));
    call << InterfaceName;
    m_joinPending = true;
    // The callback keeps this number. If a Started, another appearance or a disappearance has
    // raised the member since, the answer serves only for the log path.
    const int generation = ++m_joinGeneration;
    auto* watcher = new QDBusPendingCallWatcher(m_bus.asyncCall(call), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this,
            [this, generation](QDBusPendingCallWatcher* finished) {
                finished->deleteLater();
                const QDBusPendingReply<QVariantMap> reply = *finished;
                // The log stays the same across tests: taken even when a
                // Started overtook the answer.
                if (!reply.isError())
                    m_logPath = reply.value().value(QStringLiteral("LogPath")).toString();
                if (generation != m_joinGeneration)
                    return;
                // Cleared on an error too; otherwise following() would stay false until the next
                // Started.
                m_joinPending = false;
                if (!reply.isError())
                    join(reply.value());
            });
}

// Enters a test part-way and works out when it would have begun, so that activeNs() has a start to
// count from. If no test is running, the previous session stays as it is.
void TestFollower::join(const QVariantMap& properties) {
    if (!properties.value(QStringLiteral("Running")).toBool())
        return;
    const MonotonicNs now = m_clock();
    const int stage = properties.value(QStringLiteral("Stage")).toInt();
    const int inStage = properties.value(QStringLiteral("ShuttleInStage")).toInt();
    const int inTest = properties.value(QStringLiteral("ShuttlesInTest")).toInt();
    const MonotonicNs shuttleStart =
        properties.value(QStringLiteral("ShuttleStartNs")).toLongLong();
    const bool isPaused = properties.value(QStringLiteral("Paused")).toBool();
    m_session = std::make_unique<TestSession>(m_schedule);
    ++m_testNumber;
    m_session->joined(stage, inStage, inTest, shuttleStart, isPaused, now);
    m_joinedLate = true;
    m_resumePendingSince.reset();
    m_endNs.reset();
    m_pausedNs = 0;
    m_pausedSince = isPaused ? std::optional<MonotonicNs>(now) : std::nullopt;
    // The shuttles before the current one, at their scheduled lengths, as an
    // undisturbed test spreads them over the stages.
    const std::array<int, 21> perStage = undisturbedShuttles();
    std::int64_t before = 0;
    int left = inTest;
    for (int s = StageIntervalTable::FirstStage; s <= StageIntervalTable::LastStage && left > 0;
         ++s) {
        // The array is indexed by stage number. If stage 1 held 7 shuttles and stage 2 held 8, an
        // inTest of 10 would add 7 at the first stage's length and 3 at the second's.
        const int here = std::min(left, perStage[static_cast<std::size_t>(s)]);
        before += here * shuttleNs(m_schedule, s);
        left -= here;
    }
    m_startNs = shuttleStart - before;
    emit testJoined();
    emit moment({0, 0, TestEventKind::Joined, shuttleStart, stage, inStage, inTest});
    if (isPaused)
        emit moment({0, 0, TestEventKind::Paused, now, 0, 0, 0});
    afterEvent();
}

// Treats a disappearance in mid-test as a stop. The session and its times are closed before
// programVanished() and testOver() go out, so receivers find the final state.
void TestFollower::vanished() {
    m_present = false;
    m_joinPending = false;
    ++m_joinGeneration;
    const bool midTest = m_session && (m_session->phase() == SessionPhase::Running ||
                                       m_session->phase() == SessionPhase::Paused);
    if (midTest) {
        flushResume();
        const MonotonicNs now = m_clock();
        m_session->stopped(now);
        if (m_pausedSince)
            m_pausedNs += now - *std::exchange(m_pausedSince, std::nullopt);
        m_endNs = now;
        emit moment({0, 0, TestEventKind::Stopped, now, 0, 0, 0});
        afterEvent();
    }
    emit programVanished(midTest);
    if (midTest)
        emit testOver();
}

void TestFollower::onPropertiesChanged(const QString& interface, const QVariantMap& changed,
                                       const QStringList&) {
    if (interface != InterfaceName)
        return;
    if (changed.contains(QStringLiteral("LogPath")))
        m_logPath = changed.value(QStringLiteral("LogPath")).toString();
    if (m_resumePendingSince && following()) {
        // A change without this property leaves the resume pending for the next event.
        const auto start = changed.find(QStringLiteral("ShuttleStartNs"));
        if (start != changed.end()) {
            m_resumePendingSince = start.value().toLongLong();
            flushResume();
        }
    }
}

// Replaces only the session. Test number, start and pause times stay, so the link a receiver made
// by number still holds, but pointers to the old session are dead.
void TestFollower::adoptSession(std::unique_ptr<TestSession> session) {
    m_session = std::move(session);
    afterEvent();
}

// Stands still at the end or at the start of an open pause, and otherwise follows the clock.
// Started at 100 s with 20 s paused, it gives 80 at 200 s; if a new pause began at 150 s, it stays
// at 30.
std::int64_t TestFollower::activeNs(MonotonicNs now) const {
    if (!m_session || m_session->phase() == SessionPhase::Waiting)
        return 0;
    const MonotonicNs until = m_endNs.value_or(m_pausedSince.value_or(now));
    return std::max<std::int64_t>(0, until - m_startNs - m_pausedNs);
}
