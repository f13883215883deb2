#include "ErrorBox.h"
#include "ProgramFiles.h"
#include "StreamSoundOutput.h"
#include "SystemTimeBase.h"
#include "TForm1.h"

#include <QApplication>

int main(int argc, char* argv[]) {
    QApplication application(argc, argv);
    QApplication::setApplicationName(ApplicationTitle);
    SystemTimeBase time;
    TForm1 Form1(time, openStreamSoundOutput(), executableFilePath());
    Form1.showAtStart();
    return QApplication::exec();
}
