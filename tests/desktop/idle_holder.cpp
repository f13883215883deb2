// SPDX-License-Identifier: GPL-3.0-or-later
// Holds the idle inhibition and says "held" on standard output once the bus
// has granted both locks; then waits to be killed.
#include "IdleInhibition.h"

#include <QGuiApplication>
#include <QTimer>

#include <cstdio>

int main(int argc, char* argv[]) {
    QGuiApplication application(argc, argv);
    IdleInhibition inhibition(QStringLiteral("Beep Test"), QStringLiteral("A test runs"));
    inhibition.setHeld(true);
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        if (inhibition.screenSaver().holding() && inhibition.logind().holding()) {
            std::puts("held");
            std::fflush(stdout);
            poll.stop();
        }
    });
    poll.start(10);
    return QGuiApplication::exec();
}
