// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QByteArray>
#include <QString>

#include <ctime>

// Before a new run empties the log, the tests of the last run are copied byte
// for byte into a folder of kept logs ($XDG_DATA_HOME/Beep Test/logs), so that
// starting the program again never loses a day's tests.

// The folder of kept logs in the program's data folder: "logs" there.
QString keptLogFolderIn(const QString& dataFolder);

// The name a log last modified at `modified` (local time) is kept under:
// "test-2026-12-15T18-20-03.txt", then "-2", "-3"... when that name is taken.
QString keptLogName(std::time_t modified, int attempt);

// The outcome of keeping: the copy's full path (empty when the log held no
// test), or the error number that stopped the copy. A failed copy leaves
// nothing behind in the folder.
struct KeptLog {
    QString path;
    int error = 0;
};

// Keeps the log open at `fd` (a regular file the caller has locked) in
// `keptFolder`, made when missing, when it holds a test: a stage line after
// the marker. Never overwrites a kept log.
KeptLog keepLog(int fd, const QString& keptFolder);
