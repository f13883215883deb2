// SPDX-License-Identifier: GPL-3.0-or-later
// The window holds the screen and the machine awake while a test is in
// progress, against a bus of the test's own that plays the desktop's screen
// saver service and logind.
#include "FakeSoundOutput.h"
#include "MessageLog.h"
#include "PrivateBus.h"
#include "TForm1.h"
#include "VirtualTimeBase.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QMessageBox>
#include <QTemporaryDir>
#include <QTest>

#include <functional>
#include <memory>

namespace {

constexpr std::int64_t MinuteMs = 60000;

struct Hold {
    std::size_t screenSaver;
    int logind;
    bool operator==(const Hold&) const = default;
};

struct WindowOnABus : ::testing::Test {
    // One bus for the whole program: the process keeps its first bus connections.
    static inline std::unique_ptr<PrivateBus> bus;
    static void SetUpTestSuite() {
        bus = std::make_unique<PrivateBus>();
        bus->point();
    }
    static void TearDownTestSuite() { bus.reset(); }

    FakeScreenSaver screenSaver{bus->connection()};
    FakeLogind logind{bus->connection()};
    VirtualTimeBase time;
    QTemporaryDir programFolder;
    std::unique_ptr<TForm1> form;

    void SetUp() override {
        ASSERT_TRUE(bus->running()) << "dbus-daemon did not start";
        form = std::make_unique<TForm1>(time, std::make_unique<FakeSoundOutput>(),
                                        programFolder.filePath(QStringLiteral("beeptest")));
        form->dispatch(&TForm1::FormActivate);
    }

    // What is held once the bus has answered everything asked so far.
    Hold settledHold() {
        QTest::qWait(150);
        (void)QTest::qWaitFor(
            [&] {
                return screenSaver.calls.count("Inhibit") == logind.calls.filter("block").size() &&
                       screenSaver.active.size() ==
                           static_cast<std::size_t>(logind.heldCount("block"));
            },
            5000);
        return {screenSaver.active.size(), logind.heldCount("block")};
    }

    int openBoxes() const { return static_cast<int>(boxTexts().size()); }
    QStringList boxTexts() const {
        QStringList texts;
        for (QWidget* widget : QApplication::topLevelWidgets())
            if (auto* box = qobject_cast<QMessageBox*>(widget); box && box->isVisible())
                texts.append(box->text());
        return texts;
    }
};

constexpr Hold Held{1, 1};
constexpr Hold Free{0, 0};

TEST_F(WindowOnABus, NothingIsHeldWithoutATest) {
    time.advanceMs(2 * MinuteMs);
    form->PausePlay->click();
    time.advanceMs(MinuteMs);
    EXPECT_EQ(settledHold(), Free);
    EXPECT_TRUE(logind.calls.isEmpty());
}

// Held from the start through a pause and its resume, until the test ends the
// way the row says; never taken twice, and taken again by the next test.
TEST_F(WindowOnABus, HeldFromStartThroughAPauseUntilTheTestEnds) {
    struct Ending {
        const char* name;
        std::function<void(WindowOnABus&)> end;
    };
    const Ending endings[] = {
        {"stop", [](WindowOnABus& f) { f.form->StartGymTest->click(); }},
        {"stop while paused",
         [](WindowOnABus& f) {
             f.form->PausePlay->click();
             f.form->StartGymTest->click();
         }},
        // The minute tick during stage 20 ends the test.
        {"end of the last stage", [](WindowOnABus& f) { f.time.advanceMs(20 * MinuteMs); }},
        {"close", [](WindowOnABus& f) { f.form->close(); }},
    };
    for (const Ending& ending : endings) {
        SCOPED_TRACE(ending.name);
        form.reset();
        ASSERT_EQ(settledHold(), Free);
        screenSaver.calls.clear();
        logind.calls.clear();
        SetUp();

        form->StartGymTest->click();
        EXPECT_EQ(settledHold(), Held);
        EXPECT_EQ(logind.calls.value(0), "idle:sleep Beep Test A fitness test is running block");
        EXPECT_EQ(screenSaver.active.begin()->second, "Beep Test");

        time.advanceMs(MinuteMs + 500);
        form->PausePlay->click();
        time.advanceMs(3 * MinuteMs);
        EXPECT_EQ(settledHold(), Held) << "a paused test keeps the group waiting";
        form->PausePlay->click();
        time.advanceMs(MinuteMs);
        EXPECT_EQ(settledHold(), Held);

        ending.end(*this);
        EXPECT_FALSE(form->BeepTestState.TestRunning);
        EXPECT_EQ(settledHold(), Free);
        EXPECT_EQ(screenSaver.calls.join(' '), "Inhibit UnInhibit");
        EXPECT_FALSE(screenSaver.badCookie);

        if (ending.name != std::string("close")) {
            // A resume after the end runs the timers on without a test.
            form->PausePlay->click();
            time.advanceMs(MinuteMs);
            EXPECT_EQ(settledHold(), Free);
            form->StartGymTest->click();
            EXPECT_EQ(settledHold(), Held) << "the next test holds again";
        }
        EXPECT_EQ(openBoxes(), 0);
    }
}

TEST_F(WindowOnABus, DestroyingTheWindowMidTestReleasesEverything) {
    form->StartGymTest->click();
    EXPECT_EQ(settledHold(), Held);
    form.reset();
    EXPECT_EQ(settledHold(), Free);
}

// A sleep mid-test pauses it as the pause button does, before the machine
// sleeps (the delay lock goes only then), and the waking says why it stopped.
// A test the user had paused, or no test, is left as it was and nothing is said.
TEST_F(WindowOnABus, ASleepPausesARunningTestAndTheWakingSaysSo) {
    struct Row {
        const char* name;
        std::function<void(WindowOnABus&)> before;
        bool running;
        bool told;
    };
    const Row rows[] = {
        {"running", [](WindowOnABus& f) { f.form->StartGymTest->click(); }, true, true},
        {"paused by the user",
         [](WindowOnABus& f) {
             f.form->StartGymTest->click();
             f.form->PausePlay->click();
         },
         true, false},
        {"no test", [](WindowOnABus&) {}, false, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        form.reset();
        ASSERT_EQ(settledHold(), Free);
        SetUp();
        // The bus is only touched once a test starts.
        form->StartGymTest->click();
        form->StartGymTest->click();
        ASSERT_EQ(settledHold(), Free);

        row.before(*this);
        time.advanceMs(20000);
        ASSERT_TRUE(
            QTest::qWaitFor([&] { return logind.heldCount("delay") == (row.running ? 1 : 0); }));
        const QStringList logged = [&] {
            QFile log(programFolder.filePath(QStringLiteral("test.txt")));
            return log.open(QIODevice::ReadOnly) ? QString::fromUtf8(log.readAll()).split('\n')
                                                 : QStringList();
        }();

        logind.prepareForSleep(true);
        EXPECT_TRUE(QTest::qWaitFor([&] { return logind.heldCount("delay") == 0; }));
        EXPECT_EQ(form->BeepTestState.TestRunning, row.running);
        EXPECT_EQ(form->BeepTestState.TestPaused, row.running);
        EXPECT_EQ(form->PausePlay->text(), row.running ? ">" : "| |");
        EXPECT_FALSE(form->BeepTimer->isEnabled());
        EXPECT_EQ(logind.heldCount("block"), row.running ? 1 : 0) << "still held: a test is on";

        // Asleep: the monotonic clock stands still, so no time passes.
        logind.prepareForSleep(false);
        EXPECT_EQ(QTest::qWaitFor([&] { return openBoxes() > 0; }, 1000), row.told);
        EXPECT_EQ(boxTexts(),
                  row.told ? QStringList{TForm1::PausedForSleepText + '.'} : QStringList());
        EXPECT_TRUE(
            QTest::qWaitFor([&] { return logind.heldCount("delay") == (row.running ? 1 : 0); }));
        time.advanceMs(60000);
        QFile log(programFolder.filePath(QStringLiteral("test.txt")));
        ASSERT_TRUE(log.open(QIODevice::ReadOnly));
        EXPECT_EQ(QString::fromUtf8(log.readAll()).split('\n').size(), logged.size())
            << "nothing is timed while paused";

        if (row.running) {
            form->PausePlay->click();
            EXPECT_EQ(form->PausePlay->text(), "| |");
            EXPECT_TRUE(form->BeepTimer->isEnabled()) << "resumed by the button as ever";
        }
        for (QWidget* widget : QApplication::topLevelWidgets())
            if (qobject_cast<QMessageBox*>(widget))
                widget->close();
    }
}

} // namespace
