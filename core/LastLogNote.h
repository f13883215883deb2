// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QString>

// Where the program last wrote its log, noted in its data folder at every
// open, so that the report finds that log by default even when it went to
// the data folder while an older one stays beside the program.

// The note's file in the data folder.
inline const QString LastLogNoteName = QStringLiteral("last-log.txt");

// Notes the log's full path, byte for byte (FileNames.h), replacing the note
// whole or not at all; false when it could not be written. The note only
// guides the report, so a failure costs no more than its default.
bool noteLastLog(const QString& dataFolder, const QString& logPath);

// The path noted, or an empty string when there is no note.
QString lastLogNoted(const QString& dataFolder);
