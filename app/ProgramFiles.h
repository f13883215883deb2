// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QString>

// Where the program's two files lie. Paths are carried byte for byte (see
// FileNames.h), so a folder named in any encoding works.

// The running executable's full path, read from /proc/self/exe.
QString executableFilePath();

// The folder of an executable's full path, with the trailing '/'.
QString programFolderOf(const QString& executablePath);

// Where the log goes when the program's own folder may not be written (a
// system-wide install, a read-only stick): the user's data folder,
// $XDG_DATA_HOME/Beep Test.
QString logFallbackFolder();

// Where the logs of earlier runs are kept before a new run empties the log:
// "logs" in the data folder; empty when there is no data folder.
QString keptLogFolder();
