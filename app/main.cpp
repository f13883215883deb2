// SPDX-License-Identifier: GPL-3.0-or-later
#include "ErrorBox.h"
#include "OpenApplication.h"
#include "ProgramFiles.h"
#include "StreamSoundOutput.h"
#include "SystemTimeBase.h"
#include "TForm1.h"
#include "TestBus.h"

#include <csignal>

int main(int argc, char* argv[]) {
    // Under a file size limit the kernel would kill the program at the log's
    // limit; ignored, the write fails with EFBIG and the user is told.
    std::signal(SIGXFSZ, SIG_IGN);
    const std::unique_ptr<QApplication> application = openApplication(argc, argv);
    QApplication::setApplicationName(ApplicationTitle);
    // Docks and task bars find the menu entry, and with it the name and icon:
    // by this name on Wayland, by the window class ("Beep Test") on X11.
    QApplication::setDesktopFileName(QStringLiteral(BEEPTEST_APP_ID));
    SystemTimeBase time;
    // The test on the session bus for programs beside the window; silent
    // without a bus or when another copy has the name.
    TestBus bus(SystemTimeBase::Frequency);
    TForm1 Form1(time, openStreamSoundOutput(), executableFilePath());
    Form1.setTestEvents(&bus);
    Form1.showAtStart();
    return QApplication::exec();
}
