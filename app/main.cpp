// SPDX-License-Identifier: GPL-3.0-or-later
#include "ErrorBox.h"
#include "OpenApplication.h"
#include "ProgramFiles.h"
#include "StreamSoundOutput.h"
#include "SystemTimeBase.h"
#include "TForm1.h"

int main(int argc, char* argv[]) {
    const std::unique_ptr<QApplication> application = openApplication(argc, argv);
    QApplication::setApplicationName(ApplicationTitle);
    // Docks and task bars find the menu entry, and with it the name and icon:
    // by this name on Wayland, by the window class ("Beep Test") on X11.
    QApplication::setDesktopFileName(QStringLiteral(BEEPTEST_APP_ID));
    SystemTimeBase time;
    TForm1 Form1(time, openStreamSoundOutput(), executableFilePath());
    Form1.showAtStart();
    return QApplication::exec();
}
