// SPDX-License-Identifier: GPL-3.0-or-later
// The scoreboard on a laptop with a projector beside it: two screens of the
// offscreen platform (two_screens.json), the projector to the right.
#include "Scoreboard.h"

#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QScreen>
#include <QTest>

namespace {

struct OnTwoScreens : ::testing::Test {
    void SetUp() override {
        ASSERT_EQ(QGuiApplication::screens().size(), 2)
            << "run with QT_QPA_PLATFORM=offscreen:configfile=two_screens.json";
    }
};

} // namespace

// Full screen on whichever screen was asked, the second as well as the first;
// Esc leaves full screen and F11 goes back.
TEST_F(OnTwoScreens, FullScreenOnTheScreenAskedAndEscLeavesIt) {
    for (QScreen* screen : QGuiApplication::screens()) {
        SCOPED_TRACE(screen->name().toStdString());
        Scoreboard board;
        EXPECT_EQ(board.objectName(), QStringLiteral("scoreboard"));
        EXPECT_EQ(board.windowTitle(), QStringLiteral("Beep Test Scoreboard"));
        board.showFullScreenOn(screen);
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&board));
        EXPECT_TRUE(board.isFullScreen());
        EXPECT_EQ(board.screen(), screen);
        EXPECT_TRUE(QTest::qWaitFor([&] { return board.geometry() == screen->geometry(); }))
            << "at " << board.geometry().x() << "," << board.geometry().y() << " "
            << board.geometry().width() << "x" << board.geometry().height();
        EXPECT_EQ(board.cursor().shape(), Qt::BlankCursor) << "no pointer on the projector";

        QTest::keyClick(&board, Qt::Key_Escape);
        EXPECT_FALSE(board.isFullScreen());
        EXPECT_EQ(board.screen(), screen) << "left full screen where it was";
        EXPECT_NE(board.cursor().shape(), Qt::BlankCursor);
        QTest::keyClick(&board, Qt::Key_F11);
        EXPECT_TRUE(board.isFullScreen());
        EXPECT_TRUE(QTest::qWaitFor([&] { return board.geometry() == screen->geometry(); }));
    }
}
