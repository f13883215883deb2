// SPDX-License-Identifier: GPL-3.0-or-later
#include "FakeSoundOutput.h"
#include "TForm1.h"
#include "VirtualTimeBase.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QMessageBox>
#include <QTemporaryDir>
#include <QTest>
#include <QToolTip>

#include <stdexcept>

namespace {

// Gives each test a new form on its own virtual clock. The clock and the folder are declared
// before the form because its initialiser uses them, and so they also outlive it.
struct WindowFixture : ::testing::Test {
    VirtualTimeBase time;
    // The start-up writes its log beside the executable.
    QTemporaryDir programFolder;
    TForm1 form{time, std::make_unique<FakeSoundOutput>(),
                programFolder.filePath(QStringLiteral("beeptest"))};

    QList<QMessageBox*> errorBoxes() const {
        QList<QMessageBox*> boxes;
        for (QWidget* widget : QApplication::topLevelWidgets())
            if (auto* box = qobject_cast<QMessageBox*>(widget); box && box->isVisible())
                boxes.append(box);
        return boxes;
    }
    // A box left open here would be counted by errorBoxes() in the next test.
    void TearDown() override {
        for (QMessageBox* box : errorBoxes())
            box->close();
    }
};

} // namespace

TEST_F(WindowFixture, ControlsHaveTheirSettings) {
    struct Row {
        const char* name;
        QRect geometry;
        QString caption;
        bool visible;
        bool enabled;
        bool bold;
    };
    // The list has to be complete: the count at the end fails when the form has a direct child
    // without a row.
    const Row rows[] = {
        {"PaintBox1", QRect(8, 104, 1009, 561), {}, true, true, false},
        {"Image1", QRect(8, 8, 153, 89), {}, true, true, false},
        {"StartGymTest", QRect(176, 32, 97, 41), "StartGymTest", true, true, true},
        {"PausePlay", QRect(280, 32, 41, 41), "| |", true, true, true},
        {"MediaPlayer1", QRect(104, 416, 253, 30), {}, false, false, false},
    };
    // isVisible() is false for a child of a hidden window, so the window has to be on the screen
    // before the rows are checked.
    form.showMaximized();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        auto* widget = form.findChild<QWidget*>(row.name);
        ASSERT_NE(widget, nullptr);
        EXPECT_EQ(widget->parentWidget(), &form);
        EXPECT_EQ(widget->geometry(), row.geometry);
        EXPECT_EQ(widget->isVisible(), row.visible);
        EXPECT_EQ(widget->isEnabled(), row.enabled);
        EXPECT_EQ(widget->font().bold(), row.bold);
        // Captions are compared for buttons alone; the empty caption in the other rows is a
        // filler.
        if (auto* button = qobject_cast<QPushButton*>(widget)) {
            EXPECT_EQ(button->text(), row.caption);
        }
    }
    // Nothing else sits on the window.
    EXPECT_EQ(form.findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly).size(),
              std::size(rows));
}

TEST_F(WindowFixture, WindowHasItsSettings) {
    EXPECT_EQ(form.objectName(), "Form1");
    EXPECT_EQ(form.windowTitle(), "Form1");
    EXPECT_EQ(QApplication::applicationName(), "Beep Test");
    EXPECT_EQ(form.palette().color(QPalette::Window), QColor(Qt::white));
    EXPECT_EQ(form.font().family(), "MS Sans Serif");
    EXPECT_EQ(QFontMetrics(form.font()).height(), 11) << "character cell of 11 pixels";
    EXPECT_FALSE(form.font().bold());

    // Restored: 975 x 544 in the middle of the screen.
    EXPECT_EQ(form.frameGeometry().size(), QSize(975, 544));
    const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
    // An odd leftover cannot be split evenly: a frame 975 wide on 1920 pixels leaves 945, so 472
    // on one side and 473 on the other.
    EXPECT_LE(std::abs(form.frameGeometry().center().x() - screen.center().x()), 1);
    EXPECT_LE(std::abs(form.frameGeometry().center().y() - screen.center().y()), 1);

    // The offscreen platform only remembers a normal geometry it has shown.
    form.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));
    form.showMaximized();
    EXPECT_TRUE(form.isMaximized());
    form.showNormal();
    EXPECT_EQ(form.frameGeometry().size(), QSize(975, 544));
    // The surface keeps its place and size; the smaller window clips it.
    EXPECT_EQ(form.PaintBox1->geometry(), QRect(8, 104, 1009, 561));

    // Keyboard order: start/stop first, then pause/resume.
    EXPECT_EQ(form.StartGymTest->nextInFocusChain(), form.PausePlay);
}

// These are the idle values. A start sets BeepTimer and GfxTimer to the stage's pace, 9000 and 180
// ms in stage 1, while MinuteTimer keeps its 60000.
TEST_F(WindowFixture, TimersStartDisabledWithTheirIntervals) {
    EXPECT_FALSE(form.BeepTimer->isEnabled());
    EXPECT_FALSE(form.MinuteTimer->isEnabled());
    EXPECT_FALSE(form.GfxTimer->isEnabled());
    EXPECT_EQ(form.BeepTimer->interval(), 1000);
    EXPECT_EQ(form.MinuteTimer->interval(), 60000);
    EXPECT_EQ(form.GfxTimer->interval(), 1000);
}

TEST_F(WindowFixture, PauseButtonShowsItsTooltip) {
    form.showMaximized();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));
    EXPECT_EQ(form.PausePlay->toolTip(), "Pause Beep Test");
    const QPoint centre = form.PausePlay->rect().center();
    // Sending the help event directly avoids hovering and its wake-up delay; the tooltip still
    // comes through the button's own event handling.
    QHelpEvent help(QEvent::ToolTip, centre, form.PausePlay->mapToGlobal(centre));
    QApplication::sendEvent(form.PausePlay, &help);
    EXPECT_TRUE(QTest::qWaitFor([] { return QToolTip::isVisible(); }, 2000));
    EXPECT_EQ(QToolTip::text(), "Pause Beep Test");
    // The tooltip belongs to the application, not to this form, so it is put away before the next
    // test.
    QToolTip::hideText();
}

TEST_F(WindowFixture, MousePressOnTheSurfaceChangesNothing) {
    form.showMaximized();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));
    form.PaintBox1->canvas().setBrushColor(clBlue);
    // The patch gives the clicks at (30, 20) something to spoil: on a blank surface, a handler
    // that cleared it would go unnoticed.
    form.PaintBox1->canvas().fillRect(10, 10, 60, 40);
    // A deep copy, so that later drawing cannot alter the picture compared against.
    const QImage before = form.PaintBox1->surface().copy();
    for (Qt::MouseButton button : {Qt::LeftButton, Qt::RightButton, Qt::MiddleButton})
        QTest::mouseClick(form.PaintBox1, button, {}, QPoint(30, 20));
    EXPECT_EQ(form.PaintBox1->surface(), before);
    EXPECT_EQ(form.StartGymTest->text(), "StartGymTest");
    EXPECT_FALSE(form.BeepTestState.TestRunning);
    EXPECT_FALSE(form.BeepTimer->isEnabled());
    EXPECT_TRUE(errorBoxes().isEmpty());
}

TEST_F(WindowFixture, SurfaceKeepsWhatWasDrawnAcrossMinimiseAndRestore) {
    form.showMaximized();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));
    form.PaintBox1->canvas().setBrushColor(clBlue);
    form.PaintBox1->canvas().fillRect(0, 0, 200, 100);
    form.showMinimized();
    QApplication::processEvents();
    form.showMaximized();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));
    // grab() paints the widget afresh, so this checks what the user would see and not just the
    // stored surface. (100, 50) lies in the blue patch, (300, 300) well outside it.
    const QImage shown = form.PaintBox1->grab().toImage();
    EXPECT_EQ(shown.pixelColor(100, 50), QColor(Qt::blue));
    EXPECT_EQ(shown.pixelColor(300, 300), QColor(Qt::white));
}

// The rule compares the last character's code with that of '.', 46: '8' is 56 and gets a full
// stop, ')' is 41 and does not. An equal code adds nothing, and an empty message stays empty.
TEST(FullStopRule, AddsAFullStopAfterCharactersAboveIt) {
    struct Row {
        QString message;
        QString shown;
    };
    const Row rows[] = {
        {"File access denied", "File access denied."},
        {"I/O error 28", "I/O error 28."},
        {"Done.", "Done."},
        {"Really?", "Really?."},    // '?' comes after '.'
        {"Stop!", "Stop!"},         // '!' comes before '.'
        {"(see log)", "(see log)"}, // ')' comes before '.'
        {"a-", "a-"},               // '-' comes before '.'
        {"path/", "path/."},        // '/' comes right after '.'
        {"", ""},
    };
    for (const Row& row : rows)
        EXPECT_EQ(withFullStop(row.message), row.shown) << row.message.toStdString();
}

TEST_F(WindowFixture, HandlerErrorsShowInOneErrorBoxAndTheProgramGoesOn) {
    form.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));
    int ticks = 0;
    int ranPastThrow = 0;
    form.GfxTimer->setInterval(100);
    form.GfxTimer->onTick = [&] {
        form.dispatch([&] {
            // Counted before the throw, so a tick is seen even though its handler fails.
            ++ticks;
            throw std::runtime_error("I/O error 28");
            ++ranPastThrow;
        });
    };
    form.GfxTimer->setEnabled(true);
    time.advanceMs(1000);
    EXPECT_EQ(ticks, 10) << "the open box does not hold up the timer";
    EXPECT_EQ(ranPastThrow, 0) << "the rest of the handler does not run";
    const auto boxes = errorBoxes();
    ASSERT_EQ(boxes.size(), 1) << "the same fault again does not stack boxes";
    QMessageBox* box = boxes.front();
    EXPECT_EQ(box->windowTitle(), "Beep Test");
    EXPECT_EQ(box->icon(), QMessageBox::Critical);
    EXPECT_EQ(box->standardButtons(), QMessageBox::Ok);
    EXPECT_EQ(box->text(), "I/O error 28.");
    EXPECT_EQ(box->windowModality(), Qt::NonModal);

    form.dispatch([] { throw std::runtime_error("File access denied"); });
    EXPECT_EQ(errorBoxes().size(), 2) << "a different fault gets its own box";

    // The other fault's box stays open, so the count falls from 2 to 1, and the tick 100 ms later
    // brings it back to 2.
    box->button(QMessageBox::Ok)->click();
    QApplication::processEvents();
    EXPECT_EQ(errorBoxes().size(), 1);
    time.advanceMs(100);
    EXPECT_EQ(errorBoxes().size(), 2) << "once its box is closed, the fault shows again";
}

TEST_F(WindowFixture, AnErrorBoxIsWideEnoughForItsTitle) {
    form.errorBox().show(QStringLiteral("I/O error 5"));
    const auto boxes = errorBoxes();
    ASSERT_EQ(boxes.size(), 1);
    QMessageBox* box = boxes.front();
    // Pending layout and resize events have to be handled before the width means anything.
    QApplication::processEvents();
    EXPECT_GE(box->width(), ErrorBox::MinimumWidth) << "a short text does not make it narrow";
    // The title is measured in the font registered for this class name, or in the application's
    // own when there is none.
    const QFontMetrics title(QApplication::font("QMdiSubWindowTitleBar"));
    EXPECT_GT(box->width(), 2 * title.horizontalAdvance(box->windowTitle()))
        << "the title has room beside the window's buttons";
}
