// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "ReportOutput.h"

#include <QString>

// The report for a school's files: an A4 portrait page (two when the stage
// table does not fit beside the plot) with the title, the date and the log
// file, the verdicts, the plot, the stage table and what was checked. Black
// on white, so that it prints in black and white. Throws ReportError when it
// cannot be written.
void writeReportPage(const QString& path, const Report& report, const TestFigures& figures);
