#include "ErrorBox.h"
#include "StreamSoundOutput.h"
#include "SystemTimeBase.h"
#include "TForm1.h"

#include <QApplication>

int main(int argc, char* argv[]) {
    QApplication application(argc, argv);
    QApplication::setApplicationName(ApplicationTitle);
    SystemTimeBase time;
    TForm1 Form1(time, openStreamSoundOutput(), QApplication::applicationFilePath());
    Form1.showMaximized();
    return QApplication::exec();
}
