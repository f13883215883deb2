// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QString>
#include <QStringList>

class QTextStream;

// The logs the program keeps of earlier runs, in $XDG_DATA_HOME/Beep Test/logs,
// and the log it last wrote, as the report finds them.

// The program's data folder, $XDG_DATA_HOME/Beep Test.
QString programDataFolder();

// The kept logs in folder, full paths, newest first: by the time in their
// names, and of one second the one kept last first.
QStringList keptLogs(const QString& folder);

// One line per kept log: the file, the date and time of its run, the number of
// tests and the stage each test reached. A log that cannot be read is listed
// with the reason. Returns the exit status.
int listKeptLogs(const QString& folder, QTextStream& out, QTextStream& err);

// The log the program noted it last wrote, when that file still exists; else
// an empty string.
QString lastWrittenLog();
