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
                return screenSaver.calls.count("Inhibit") == logind.calls.size() &&
                       screenSaver.active.size() == static_cast<std::size_t>(logind.heldCount());
            },
            5000);
        return {screenSaver.active.size(), logind.heldCount()};
    }

    int openBoxes() const {
        int open = 0;
        for (QWidget* widget : QApplication::topLevelWidgets())
            open += qobject_cast<QMessageBox*>(widget) && widget->isVisible() ? 1 : 0;
        return open;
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

} // namespace
