// SPDX-License-Identifier: GPL-3.0-or-later
// The real window on whatever window system it is started on, with real time
// and a sound output that plays nothing, driven line by line on standard input
// so that a script can run a test on a desktop it set up (a headless Wayland
// compositor, an X server without a screen saver):
//   start, stop  the start/stop button, answered with "ok"
//   boxes        the open error boxes' texts, a line each, then "end"
//   close        closes the open error boxes, answered with "ok"
// It says "ready" once the window is on the screen and started up.
#include "FakeSoundOutput.h"
#include "SystemTimeBase.h"
#include "TForm1.h"

#include <QApplication>
#include <QMessageBox>
#include <QSocketNotifier>
#include <QTemporaryDir>
#include <QTest>

#include <cstdio>
#include <iostream>
#include <string>

namespace {

void say(const QString& line) {
    std::printf("%s\n", qPrintable(line));
    std::fflush(stdout);
}

QList<QMessageBox*> openBoxes() {
    QList<QMessageBox*> boxes;
    for (QWidget* widget : QApplication::topLevelWidgets())
        if (auto* box = qobject_cast<QMessageBox*>(widget); box && box->isVisible())
            boxes.append(box);
    return boxes;
}

} // namespace

int main(int argc, char* argv[]) {
    QApplication application(argc, argv);
    QTemporaryDir programFolder;
    SystemTimeBase time;
    TForm1 form(time, std::make_unique<FakeSoundOutput>(),
                programFolder.filePath(QStringLiteral("beeptest")));
    form.show();
    if (!QTest::qWaitForWindowExposed(&form, 10000)) {
        say(QStringLiteral("the window was never shown"));
        return 1;
    }
    form.dispatch(&TForm1::FormActivate);
    say(QStringLiteral("ready"));

    QSocketNotifier input(0, QSocketNotifier::Read);
    QObject::connect(&input, &QSocketNotifier::activated, [&] {
        std::string command;
        if (!std::getline(std::cin, command)) {
            QApplication::quit();
            return;
        }
        if (command == "start" || command == "stop") {
            if (form.BeepTestState.TestRunning != (command == "stop"))
                say(QStringLiteral("the test is not in a state to %1")
                        .arg(QString::fromStdString(command)));
            form.StartGymTest->click();
            say(QStringLiteral("ok"));
        } else if (command == "boxes") {
            for (QMessageBox* box : openBoxes())
                say(box->text());
            say(QStringLiteral("end"));
        } else if (command == "close") {
            for (QMessageBox* box : openBoxes())
                box->close();
            say(QStringLiteral("ok"));
        }
    });
    return QApplication::exec();
}
