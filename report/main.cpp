// SPDX-License-Identifier: GPL-3.0-or-later
#include "FileNames.h"
#include "ReportCommand.h"

#include <QCoreApplication>
#include <QFile>
#include <QGuiApplication>
#include <QStringList>
#include <QTextStream>

#include <cstdio>
#include <cstring>
#include <memory>
#include <unistd.h>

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

    // Paths byte for byte, whatever their encoding: Qt's own arguments() would
    // turn a folder named in Latin-1 into one that does not exist.
    QStringList arguments;
    for (int i = 0; i < argc; ++i)
        arguments << decodeFileName(QByteArray(argv[i]));

    // Unbuffered on the descriptor, so that a failed write shows in the stream.
    QFile standardOutput, standardError;
    standardOutput.open(STDOUT_FILENO, QIODevice::WriteOnly | QIODevice::Unbuffered,
                        QFileDevice::DontCloseHandle);
    standardError.open(STDERR_FILENO, QIODevice::WriteOnly | QIODevice::Unbuffered,
                       QFileDevice::DontCloseHandle);
    QTextStream out(&standardOutput);
    QTextStream err(&standardError);
    const int status = runReport(arguments, QCoreApplication::applicationDirPath(), out, err);
    err.flush();
    return status;
}
