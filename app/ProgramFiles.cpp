// SPDX-License-Identifier: GPL-3.0-or-later
#include "ProgramFiles.h"

#include "FileNames.h"
#include "LogKeeping.h"

#include <QCoreApplication>
#include <QFile>
#include <QStandardPaths>

#include <climits>

#include <unistd.h>

QString executableFilePath() {
    // Qt's own applicationFilePath decodes the name as UTF-8 and gives up on
    // anything else, which once sent the log to the root of the file system.
    char name[PATH_MAX];
    const ssize_t length = ::readlink("/proc/self/exe", name, sizeof name);
    if (length > 0 && static_cast<std::size_t>(length) < sizeof name)
        return decodeFileName(QByteArray(name, length));
    return QCoreApplication::applicationFilePath();
}

QString programFolderOf(const QString& executablePath) {
    // Cut at the last separator as a string: QFileInfo would encode the name
    // and lose the bytes that are not UTF-8.
    return executablePath.left(executablePath.lastIndexOf(QLatin1Char('/')) + 1);
}

QString logFallbackFolder() {
    return QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
}

QString keptLogFolder() {
    const QString data = logFallbackFolder();
    return data.isEmpty() ? QString() : keptLogFolderIn(data);
}
