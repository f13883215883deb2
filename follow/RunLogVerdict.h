// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QString>

// The timing of the last test in a run log, in the words the report prints:
// how it ended, INTERRUPTED when it was paused, PASS or FAIL against 1 ms, the
// worst shuttle error and the drift at the last beep. A log that cannot be read
// gives a sentence saying so, naming the file.
QString runLogVerdict(const QString& path);
