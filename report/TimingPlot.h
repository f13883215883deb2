// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "ReportOutput.h"
#include "TimingAnalysis.h"

#include <QSize>
#include <QString>

class QPainter;

// Each shuttle's error against the time into the test, over bands for the
// stages, with the tolerance drawn either side of zero; with a recording, the
// heard beeps as a second series and its pauses as gaps. Large type and thick
// lines, to be read off a projector.
inline constexpr QSize PlotSize(1600, 900);

// Paints the plot into PlotSize from the painter's origin.
void paintPlot(QPainter& painter, const TestFigures& figures, double toleranceMs,
               const AudioReport* audio);

// The format follows the suffix: .png (QImage) and .svg (QSvgGenerator) are
// the plot, for screens; .pdf is the A4 report with the plot in it. Throws
// ReportError on failure.
void writePlot(const QString& path, const Report& report, const TestFigures& figures);
