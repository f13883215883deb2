// SPDX-License-Identifier: GPL-3.0-or-later
// Test main: one QApplication for the whole run, on the offscreen platform
// unless the environment says otherwise.
#include "ChildProcess.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QFile>
#include <QTemporaryDir>

int main(int argc, char* argv[]) {
    // Ctrl-C or a kill ends what the tests started along with them.
    endChildrenWithThisProcess();
    // The program keeps old logs and notes its last one in the user's data
    // folder: under test, and in the programs the tests start, that is this.
    const QTemporaryDir dataHome;
    qputenv("XDG_DATA_HOME", QFile::encodeName(dataHome.path()));
    qputenv("QT_QPA_PLATFORM",
            qgetenv("QT_QPA_PLATFORM").isEmpty() ? "offscreen" : qgetenv("QT_QPA_PLATFORM"));
    QApplication application(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Beep Test"));
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
