// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "HistoryError.h"

#include <QString>

// What the user reads when the results history fails: the file's full path,
// the cause in words and what it means for the results. Kept in one place so
// that the whole table can be read, and tested, together.

// The cause in words, e.g. "the disk is full"; detail is the database's own
// words, used where no better ones are known.
QString historyFaultCause(HistoryFault fault, const QString& detail);

// Opening the database failed; nothing was changed in the file.
QString openFailureMessage(HistoryFault fault, const QString& path, const QString& detail);

// A write failed and was rolled back; `what` names what was lost, e.g. "This
// mark".
QString writeFailureMessage(HistoryFault fault, const QString& path, const QString& what,
                            const QString& detail);

// An export could not be written; an older file there is left as it was.
QString exportFailureMessage(const QString& path, const QString& cause);

// A read failed; nothing was changed.
QString readFailureMessage(HistoryFault fault, const QString& path, const QString& detail);
