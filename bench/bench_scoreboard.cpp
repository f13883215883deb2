// SPDX-License-Identifier: GPL-3.0-or-later
// The scoreboard's delay after a shuttle signal: the program's real bus adaptor
// sends ShuttleEnded on a dbus-daemon of our own, a listener feeds a
// TestSession from it and hands the state to a full-screen scoreboard; timed
// from the send to the end of the paint that shows the new shuttle, over about
// a thousand signals (whole tests, one after another). Prints figures; asserts
// nothing. Runs on the platform Qt is given (offscreen unless QT_QPA_PLATFORM
// says otherwise; xcb under Xvfb).
#include "PrivateBus.h"
#include "Scoreboard.h"
#include "StageInterval.h"
#include "TestBus.h"
#include "TestProxy.h"
#include "TestSession.h"

#include <QApplication>
#include <QGuiApplication>
#include <QScreen>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <functional>
#include <memory>
#include <variant>
#include <vector>

namespace {

std::int64_t nowNs() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return std::int64_t{now.tv_sec} * 1'000'000'000 + now.tv_nsec;
}

// One event of a test as the window would send it, on a virtual timeline.
struct Started {
    int stage;
};
struct Shuttle {
    ShuttleEnd end;
};
struct Announced {
    int nextStage;
};
struct Ended {};
using Event = std::variant<Started, Shuttle, Announced, Ended>;

// A whole undisturbed test from stage 1: the shuttles at the schedule's pace,
// a new stage at each minute tick, the end after stage 20's minute.
std::vector<std::pair<std::int64_t, Event>> wholeTest(const StageIntervalTable& schedule) {
    std::vector<std::pair<std::int64_t, Event>> events;
    std::int64_t shuttleStart = 0, minute = 60'000'000'000;
    int stage = 1, inStage = 0, inTest = 0, nextStage = 0;
    events.emplace_back(0, Started{1});
    for (;;) {
        const std::int64_t beep = shuttleStart + timerIntervalMs(schedule[stage]) * 1'000'000LL;
        if (minute < beep) {
            if (stage == StageIntervalTable::LastStage) {
                events.emplace_back(minute, Ended{});
                return events;
            }
            nextStage = stage + 1;
            events.emplace_back(minute, Announced{nextStage});
            minute += 60'000'000'000;
            continue;
        }
        events.emplace_back(beep, Shuttle{{stage, ++inStage, ++inTest, beep, 0.0L}});
        shuttleStart = beep;
        if (nextStage != 0) {
            stage = nextStage;
            nextStage = 0;
            inStage = 0;
        }
    }
}

class TimedScoreboard : public Scoreboard {
public:
    std::function<void()> painted;

protected:
    void paintEvent(QPaintEvent* event) override {
        Scoreboard::paintEvent(event);
        if (painted)
            painted();
    }
};

struct Figures {
    std::vector<double> ms;
    void print(const char* what) {
        std::sort(ms.begin(), ms.end());
        const auto at = [&](double part) {
            return ms[std::min(ms.size() - 1,
                               static_cast<std::size_t>(part * static_cast<double>(ms.size())))];
        };
        std::printf("%-34s median %6.3f ms  p90 %6.3f ms  p99 %6.3f ms  max %6.3f ms\n", what,
                    at(0.5), at(0.9), at(0.99), ms.back());
    }
};

} // namespace

int main(int argc, char* argv[]) {
    const int signalsWanted = argc > 1 ? std::atoi(argv[1]) : 1000;
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    PrivateBus bus;
    QApplication application(argc, argv);
    if (!bus.running()) {
        std::fprintf(stderr, "bench_scoreboard: dbus-daemon did not start\n");
        return 1;
    }
    StageIntervalTable schedule;
    schedule.fill();
    const auto events = wholeTest(schedule);

    // The program's end: the real adaptor on a connection of its own, counting
    // in nanoseconds.
    QDBusConnection program =
        QDBusConnection::connectToBus(bus.address(), QStringLiteral("program"));
    TestBus test(1'000'000'000, program);
    if (!test.published()) {
        std::fprintf(stderr, "bench_scoreboard: the test's name could not be taken\n");
        return 1;
    }

    // The results program's end: a listener, its session and the scoreboard.
    constexpr int Pupils = 25;
    std::int64_t virtualNow = 0; // when the event being sent happens in the test
    std::unique_ptr<TestSession> session;
    TimedScoreboard board;
    board.showFullScreenOn(QGuiApplication::primaryScreen());
    std::int64_t startNs = 0;
    const auto push = [&] {
        ScoreboardState state;
        state.phase = session->phase();
        state.progress = session->stageProgress();
        state.secondsIntoTest = (virtualNow - startNs) / 1'000'000'000;
        state.pupils = Pupils;
        state.stillRunning = Pupils - session->outCount();
        board.setState(state);
    };
    OrgBeeptestTest1Interface listener(TestBus::ServiceName, TestBus::ObjectPath, bus.connection());
    int received = 0;
    std::int64_t receivedNs = 0;
    QObject::connect(&listener, &OrgBeeptestTest1Interface::Started, [&](int stage) {
        session = std::make_unique<TestSession>(schedule);
        startNs = virtualNow;
        session->started(stage, virtualNow);
        push();
    });
    QObject::connect(&listener, &OrgBeeptestTest1Interface::ShuttleEnded,
                     [&](int stage, int inStage, int inTest, qlonglong dueNs, double) {
                         receivedNs = nowNs();
                         session->shuttleEnded(stage, inStage, inTest, dueNs);
                         received = inTest;
                         push();
                     });
    QObject::connect(&listener, &OrgBeeptestTest1Interface::StageAnnounced, [&](int next) {
        session->stageAnnounced(next, virtualNow);
        push();
    });
    QObject::connect(&listener, &OrgBeeptestTest1Interface::Ended, [&] {
        session->ended(virtualNow);
        push();
    });

    Figures total, delivery, drawing;
    int sent = 0, unseen = 0, tests = 0;
    std::size_t next = 0;
    int awaited = 0; // the shuttle whose paint is awaited, 0 for none
    std::int64_t sentNs = 0;
    QTimer watchdog;
    watchdog.setSingleShot(true);
    std::function<void()> sendNext;
    const auto goOn = [&](int afterMs) { QTimer::singleShot(afterMs, sendNext); };

    board.painted = [&] {
        if (awaited == 0 || received != awaited)
            return;
        const std::int64_t paintedNs = nowNs();
        total.ms.push_back(double(paintedNs - sentNs) / 1e6);
        delivery.ms.push_back(double(receivedNs - sentNs) / 1e6);
        drawing.ms.push_back(double(paintedNs - receivedNs) / 1e6);
        awaited = 0;
        watchdog.stop();
        goOn(5);
    };
    QObject::connect(&watchdog, &QTimer::timeout, [&] {
        ++unseen;
        awaited = 0;
        goOn(5);
    });

    sendNext = [&] {
        if (sent >= signalsWanted) {
            application.quit();
            return;
        }
        if (next == events.size()) {
            next = 0;
            ++tests;
        }
        const auto& [at, event] = events[next++];
        virtualNow = at;
        if (const auto* shuttle = std::get_if<Shuttle>(&event)) {
            awaited = shuttle->end.shuttlesInTest;
            ++sent;
            watchdog.start(2000);
            sentNs = nowNs();
            test.shuttleEnded(shuttle->end);
            return;
        }
        if (const auto* started = std::get_if<Started>(&event))
            test.started(started->stage);
        else if (const auto* announced = std::get_if<Announced>(&event))
            test.stageAnnounced(announced->nextStage);
        else
            test.ended();
        goOn(20);
    };
    // The listener's match rules reach the daemon, and the board is up, first.
    goOn(500);
    application.exec();

    std::printf("scoreboard after ShuttleEnded: %d signals over %d whole tests, platform %s, "
                "scoreboard %dx%d\n",
                sent, tests + 1, qPrintable(QGuiApplication::platformName()), board.width(),
                board.height());
    // What setState costs before any paint: the layout worked out again.
    {
        ScoreboardState state{SessionPhase::Running, StageProgress{7, 4, 9}, 372, 12, 25};
        constexpr int Layouts = 1000;
        const std::int64_t from = nowNs();
        for (int i = 0; i < Layouts; ++i) {
            state.secondsIntoTest = i;
            layoutScoreboard(state, board.size());
        }
        std::printf("layout for a new state alone:      %.1f us each (mean of %d)\n",
                    double(nowNs() - from) / 1e3 / Layouts, Layouts);
    }
    if (total.ms.empty()) {
        std::printf("no shuttle was ever shown\n");
        return 1;
    }
    total.print("send to the end of the paint:");
    delivery.print("  send to the listener's slot:");
    drawing.print("  slot to the end of the paint:");
    if (unseen)
        std::printf("%d signals never shown within 2 s\n", unseen);
    return 0;
}
