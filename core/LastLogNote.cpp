// SPDX-License-Identifier: GPL-3.0-or-later
#include "LastLogNote.h"

#include "FileNames.h"

#include <QDir>
#include <QFile>
#include <QSaveFile>

// Keeps one path, ended by a newline, in a small file in the data folder, and reads it back as an
// empty string unless it is a single absolute path.
bool noteLastLog(const QString& dataFolder, const QString& logPath) {
    if (dataFolder.isEmpty() || !QDir().mkpath(dataFolder))
        return false;
    QSaveFile note(QDir(dataFolder).filePath(LastLogNoteName));
    if (!note.open(QIODevice::WriteOnly))
        return false;
    note.write(encodeFileName(logPath) + '\n');
    // commit() also fails when the write before it did, and the old note then stays.
    return note.commit();
}

QString lastLogNoted(const QString& dataFolder) {
    if (dataFolder.isEmpty())
        return {};
    QFile note(QDir(dataFolder).filePath(LastLogNoteName));
    if (!note.open(QIODevice::ReadOnly))
        return {};
    // A path is one line; anything longer than a path is not a note of ours.
    QByteArray path = note.read(16 * 1024);
    // Without its newline the path was cut short, in the file or by the read limit.
    if (!path.endsWith('\n'))
        return {};
    path.chop(1);
    if (path.isEmpty() || path.contains('\n') || !path.startsWith('/'))
        return {};
    return decodeFileName(path);
}
