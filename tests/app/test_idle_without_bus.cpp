// SPDX-License-Identifier: GPL-3.0-or-later
// With no bus at all, a test runs as ever: no error box (the offscreen platform
// has no screen to blank), the log complete, and one line on stderr for each
// lock that could not be taken.
#include "FakeSoundOutput.h"
#include "MessageLog.h"
#include "TForm1.h"
#include "VirtualTimeBase.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QMessageBox>
#include <QTemporaryDir>
#include <QTest>

TEST(WindowWithoutABus, RunsTestsAsEverAndSaysOnceWhatItCouldNotHold) {
    // Set before anything in the process connects to a bus.
    qputenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/beeptest/bus");
    qputenv("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=/nonexistent/beeptest/bus");
    MessageLog messages;
    VirtualTimeBase time;
    QTemporaryDir programFolder;
    TForm1 form(time, std::make_unique<FakeSoundOutput>(),
                programFolder.filePath(QStringLiteral("beeptest")));
    form.dispatch(&TForm1::FormActivate);

    for (int test = 0; test < 2; ++test) {
        form.StartGymTest->click();
        time.advanceMs(30000);
        form.PausePlay->click();
        QTest::qWait(100);
        form.PausePlay->click();
        time.advanceMs(30000);
        form.StartGymTest->click();
        QTest::qWait(100);
    }
    form.close();

    for (QWidget* widget : QApplication::topLevelWidgets())
        EXPECT_FALSE(qobject_cast<QMessageBox*>(widget) && widget->isVisible())
            << "an error box: " << qobject_cast<QMessageBox*>(widget)->text().toStdString();
    QFile log(programFolder.filePath(QStringLiteral("test.txt")));
    ASSERT_TRUE(log.open(QIODevice::ReadOnly));
    // Two tests of 60 s at 9.0 s a shuttle: six shuttle lines each.
    EXPECT_EQ(log.readAll().count("  9.0"), 12);
    ASSERT_EQ(messages.lines().size(), 4) << messages.lines().join('\n').toStdString();
    EXPECT_EQ(messages.lines().filter("screen saver inhibition not held").size(), 1);
    EXPECT_EQ(messages.lines().filter("desktop portal inhibition not held").size(), 1);
    EXPECT_EQ(messages.lines().filter("logind idle and sleep lock not held").size(), 1);
    EXPECT_EQ(messages.lines().filter("logind sleep delay lock not held").size(), 1);
}
