// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// A test program on a private bus, played through its real adaptor (TestBus),
// and a follower listening on a connection of its own, on a clock the test
// moves by hand: each moment is sent at a chosen time and waited for.
#include "PrivateBus.h"
#include "TestBus.h"
#include "TestFollower.h"

#include <gtest/gtest.h>

#include <QTest>

#include <functional>
#include <memory>

inline constexpr MonotonicNs Second = 1'000'000'000;

struct FollowFixture : ::testing::Test {
    static constexpr int WaitMs = 5000;
    static inline std::unique_ptr<PrivateBus> bus;
    static void SetUpTestSuite() { bus = std::make_unique<PrivateBus>(); }
    static void TearDownTestSuite() { bus.reset(); }

    void SetUp() override { ASSERT_TRUE(bus->running()) << "dbus-daemon did not start"; }
    void TearDown() override {
        follower.reset();
        program.reset();
        for (const QString& name : connections)
            QDBusConnection::disconnectFromBus(name);
    }

    QDBusConnection connectAs(const QString& role) {
        static int count = 0;
        const QString name = QStringLiteral("%1-%2").arg(role).arg(++count);
        connections << name;
        return QDBusConnection::connectToBus(bus->address(), name);
    }

    void publish(const QString& logPath = QStringLiteral("/tmp/no-such-folder/test.txt")) {
        program = std::make_unique<TestBus>(Second, connectAs(QStringLiteral("program")));
        ASSERT_TRUE(program->published());
        program->logOpened(logPath);
    }

    void follow() {
        follower = std::make_unique<TestFollower>(connectAs(QStringLiteral("follower")),
                                                  [this] { return now; });
        QObject::connect(follower.get(), &TestFollower::changed, [this] { ++changes; });
    }

    // Sends one moment when the follower's clock reads t, and waits until the
    // follower has taken it in.
    void at(MonotonicNs t, const std::function<void()>& moment) {
        now = t;
        if (!follower) {
            moment();
            return;
        }
        const int before = changes;
        moment();
        EXPECT_TRUE(QTest::qWaitFor([&] { return changes > before; }, WaitMs))
            << "the follower never took in the moment at " << t;
    }

    void start(MonotonicNs t, int stage = 1) {
        at(t, [&] {
            program->started(stage);
            progress = {true, false, stage, 0, 0, t, 9.0f};
            program->progressed(progress);
        });
    }
    void beep(MonotonicNs due, int stage, int inStage, int inTest) {
        at(due, [&] {
            program->shuttleEnded({stage, inStage, inTest, due, 9.0L});
            progress.stage = stage;
            progress.shuttleInStage = inStage;
            progress.shuttlesInTest = inTest;
            progress.shuttleStart = due;
            program->progressed(progress);
        });
    }
    void pause(MonotonicNs t) {
        at(t, [&] {
            program->paused();
            progress.paused = true;
            program->progressed(progress);
        });
    }
    // The signal comes at `arrival`; the program's own reading of the resume,
    // the restarted shuttle's start, is `shuttleStart`.
    void resume(MonotonicNs arrival, MonotonicNs shuttleStart) {
        at(arrival, [&] {
            program->resumed();
            progress.paused = false;
            progress.shuttleStart = shuttleStart;
            program->progressed(progress);
        });
    }
    void end(MonotonicNs t) {
        at(t, [&] {
            program->ended();
            progress = {};
            program->progressed(progress);
        });
    }
    void stop(MonotonicNs t) {
        at(t, [&] {
            program->stopped();
            progress = {};
            program->progressed(progress);
        });
    }

    MonotonicNs now = 0;
    int changes = 0;
    TestProgress progress;
    std::unique_ptr<TestBus> program;
    std::unique_ptr<TestFollower> follower;
    QStringList connections;
};
