// SPDX-License-Identifier: GPL-3.0-or-later
#include "ReportCommand.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QTextStream>

#include <cstdio>
#include <cstring>
#include <memory>

int main(int argc, char* argv[]) {
    // Only a plot needs fonts and painting; it never needs a screen.
    bool plotting = false;
    for (int i = 1; i < argc; ++i)
        plotting = plotting || std::strncmp(argv[i], "--plot", 6) == 0;
    if (plotting && qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    std::unique_ptr<QCoreApplication> application;
    if (plotting)
        application = std::make_unique<QGuiApplication>(argc, argv);
    else
        application = std::make_unique<QCoreApplication>(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("beeptest-report"));

    QTextStream out(stdout);
    QTextStream err(stderr);
    return runReport(QCoreApplication::arguments(), QCoreApplication::applicationDirPath(), out,
                     err);
}
