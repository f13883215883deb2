// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QDateTime>
#include <QString>
#include <QStringList>

#include <functional>

class QIODevice;

// The files the report reads and writes. Paths are carried as decodeFileName
// gives them, so a name that is not UTF-8 still reaches the file it names.

// Opens a file to read, or throws ReportError naming it and the cause.
int openToRead(const QString& path);

// Refuses, with a ReportError, an output that is one of the inputs: the same
// file by device and inode (a link or a second name), or the same path once
// resolved. One typo must never overwrite the only record of a test.
void refuseOutputsOverInputs(const QStringList& outputs, const QStringList& inputs);

// Writes a whole file through a temporary one that is renamed over it only once
// everything was written (QSaveFile): a failed write leaves the old file as it
// was. `write` returns false when its device refused the bytes. Throws a
// ReportError naming the file, what it was to hold and the cause.
void saveFile(const QString& path, const QString& what,
              const std::function<bool(QIODevice& device)>& write);

// When the log was last written: the time in a kept log's name
// (test-2026-12-15T18-20-03.txt, local time), else the file's modification
// time. Invalid when neither is known.
struct LogTime {
    QDateTime when;
    bool fromName = false;
};
LogTime logWrittenAt(const QString& path);
