// SPDX-License-Identifier: GPL-3.0-or-later
// beeptest-results: marks pupils out during a Beep Test and keeps their results.
//   beeptest-results [--database FILE]
#include "HistoryError.h"
#include "MonotonicClock.h"
#include "ResultsController.h"
#include "ResultsDatabase.h"
#include "ResultsWindow.h"
#include "TestFollower.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QDBusConnection>
#include <QMessageBox>

#include <cstdio>
#include <memory>

int main(int argc, char* argv[]) {
    QApplication application(argc, argv);
    // Its own name and entry, so that docks group its windows under its own icon;
    // the results file's folder does not depend on the name.
    QApplication::setApplicationName(QStringLiteral("Beep Test Results"));
    QGuiApplication::setDesktopFileName(QStringLiteral("org.beeptest.BeepTestResults"));
    QApplication::setApplicationDisplayName(QStringLiteral("Beep Test Results"));
    QCommandLineParser options;
    options.addHelpOption();
    const QCommandLineOption databaseOption(QStringLiteral("database"),
                                            QStringLiteral("The results database to use."),
                                            QStringLiteral("FILE"));
    options.addOption(databaseOption);
    options.process(application);

    std::unique_ptr<ResultsDatabase> database;
    try {
        database = std::make_unique<ResultsDatabase>(options.isSet(databaseOption)
                                                         ? options.value(databaseOption)
                                                         : ResultsDatabase::defaultPath());
    } catch (const HistoryError& error) {
        // Never a fresh empty database over the one that could not be opened.
        std::fprintf(stderr, "beeptest-results: %s\n", qPrintable(error.message()));
        QMessageBox::critical(nullptr, QStringLiteral("Beep Test Results"), error.message());
        return 1;
    }
    TestFollower follower(QDBusConnection::sessionBus(), monotonicNow);
    ResultsController controller(*database, follower);
    ResultsWindow window(controller, monotonicNow);
    controller.reopenUnfinished();
    window.show();
    return QApplication::exec();
}
