// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "TimingAnalysis.h"

#include <QSize>
#include <QString>

// Each shuttle's error against the time into the test, over bands for the
// stages, with the tolerance drawn either side of zero. Large type and thick
// lines, to be read off a projector.
inline constexpr QSize PlotSize(1600, 900);

// The format follows the suffix: .png (QImage), .svg (QSvgGenerator) or .pdf
// (QPdfWriter, one page of PlotSize points). Throws ReportError on failure.
void writePlot(const QString& path, const TestFigures& figures, double toleranceMs);
