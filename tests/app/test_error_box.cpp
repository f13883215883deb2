// SPDX-License-Identifier: GPL-3.0-or-later
// The error box as the coach meets it: over a running test whose beep fails.
#include "ChildProcess.h"
#include "ControlFixture.h"
#include "StreamSoundOutput.h"

#include <QMessageBox>
#include <QTest>
#include <QTimer>
#include <qpa/qwindowsysteminterface.h>

#include <chrono>

namespace {

QMessageBox* openErrorBox() {
    for (QWidget* widget : QApplication::topLevelWidgets())
        if (auto* box = qobject_cast<QMessageBox*>(widget); box && box->isVisible())
            return box;
    return nullptr;
}

} // namespace

struct ModelessErrorBox : ControlFixture {
    void SetUp() override {
        ControlFixture::SetUp();
        form->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(form.get()));
        sound->failWith(QStringLiteral("No sound output is available"));
        clickOnWindow(form->StartGymTest);
        ASSERT_TRUE(state().TestRunning);
        ASSERT_EQ(openErrorBoxes(), 1);
    }

    // A click the way the window system delivers it, to the window, so that a
    // window blocked by a modal box would not get it.
    void clickOnWindow(QWidget* control) {
        const QPoint centre = control->mapTo(form.get(), control->rect().center());
        QTest::mouseClick(form->windowHandle(), Qt::LeftButton, {}, centre);
    }
};

// Its looks and the one box per text are held in test_window.cpp.
TEST_F(ModelessErrorBox, StaysAboveTheWindowAndLeavesItFree) {
    QMessageBox* box = openErrorBox();
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(box->parentWidget(), form.get()) << "shown above the window, and gone with it";
    EXPECT_EQ(QGuiApplication::modalWindow(), nullptr)
        << "nothing keeps clicks or a close request from the window";
}

TEST_F(ModelessErrorBox, PauseAndStopWorkWhileItIsOpen) {
    runMs(9'000);
    clickOnWindow(form->PausePlay);
    EXPECT_TRUE(state().TestPaused);
    EXPECT_EQ(form->PausePlay->text(), ">");
    clickOnWindow(form->PausePlay);
    EXPECT_FALSE(state().TestPaused);

    clickOnWindow(form->StartGymTest);
    EXPECT_FALSE(state().TestRunning);
    EXPECT_EQ(form->StartGymTest->text(), "StartGymTest");
    EXPECT_FALSE(form->BeepTimer->isEnabled());
    EXPECT_FALSE(form->MinuteTimer->isEnabled());
    EXPECT_FALSE(form->GfxTimer->isEnabled());
    const QStringList logged = logLines();
    runMs(60'000);
    EXPECT_EQ(logLines(), logged) << "the test stopped at the click, not at the box's OK";
    EXPECT_EQ(openErrorBoxes(), 1);
}

// A close request as the window manager sends it (the window's close button):
// the program's own loop runs until the window has closed, and an open box
// neither holds the request up nor keeps the program alive after it.
TEST_F(ModelessErrorBox, ACloseRequestEndsTheProgram) {
    bool ended = true;
    QTimer::singleShot(0, form.get(), [this] {
        QWindowSystemInterface::handleCloseEvent<QWindowSystemInterface::SynchronousDelivery>(
            form->windowHandle());
    });
    // Owned by the test, so it cannot fire into a later test of the same process.
    QTimer giveUp;
    giveUp.setSingleShot(true);
    QObject::connect(&giveUp, &QTimer::timeout, [&ended] {
        ended = false;
        QCoreApplication::exit(1);
    });
    giveUp.start(5'000);
    EXPECT_EQ(QApplication::exec(), 0);
    EXPECT_TRUE(ended) << "the close request was ignored";
    EXPECT_FALSE(form->isVisible());
    EXPECT_FALSE(state().TestRunning);
    EXPECT_FALSE(form->LogFile.isOpen());
    EXPECT_EQ(openErrorBoxes(), 0) << "the box went with the window";
}

// The window's real sound output, on the private sound server, asked for the
// beep in a program folder that has none: the box names the file it looked for.
struct SoundServerWindow : ControlFixture {
    void SetUp() override {
        if (!runProgram({"pactl", "info"}))
            GTEST_SKIP() << "no sound server is reachable";
        ASSERT_TRUE(dir.isValid());
        auto output = openStreamSoundOutput();
        ASSERT_TRUE(output->waitForAvailable(true, std::chrono::seconds(10)));
        form = std::make_unique<TForm1>(time, std::move(output), dir.filePath("beeptest"));
        form->FormActivate();
    }
};

TEST_F(SoundServerWindow, AMissingBeepFileIsNamedInTheErrorBox) {
    ASSERT_FALSE(QFile::exists(dir.filePath("beep.wav")));
    startStop();
    EXPECT_TRUE(state().TestRunning) << "the test runs on without its beep";
    QMessageBox* box = openErrorBox();
    ASSERT_NE(box, nullptr);
    EXPECT_TRUE(box->text().contains('"' + form->ProgramFolder + "beep.wav\""))
        << box->text().toStdString();
}
