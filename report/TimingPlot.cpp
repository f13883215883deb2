// SPDX-License-Identifier: GPL-3.0-or-later
#include "TimingPlot.h"

#include "LogFormat.h"
#include "ReportError.h"
#include "ReportFiles.h"
#include "ReportPage.h"

#include <QBuffer>
#include <QFileInfo>
#include <QImage>
#include <QPainter>
#include <QSvgGenerator>

#include <algorithm>
#include <cmath>

namespace {

// Dark enough to print in black and white; what tells the series apart there
// is their shape: dots for the log, squares outside the tolerance, rings for
// what was heard, dashes for the tolerance.
const QColor Ink(20, 20, 20);
// Serves twice: for the dashed tolerance lines and for every point whose error lies outside them,
// so the two read as belonging together.
const QColor ToleranceColour(210, 0, 0);
const QColor PointColour(0, 60, 170);
const QColor BandColour(228, 230, 236);

// Margins in pixels around the chart. With a plot of 1600 by 900 they leave an area of 1370 by
// 620; the top one holds title, subtitle and legend, the bottom one the tick labels and the axis
// caption.
constexpr int Left = 170;
constexpr int Right = 60;
constexpr int Top = 150;
constexpr int Bottom = 130;

QString number(double value, int decimals) {
    return QString::fromStdString(formatFixed(value, 0, decimals));
}

// A step of 1, 2 or 5 times a power of ten giving about `ticks` ticks.
double niceStep(double span, int ticks) {
    // The span must be above zero, or the logarithm has no finite value; paintPlot sees to that
    // before both calls. For 430 s and 10 ticks, raw is 43 and power 10, so 10 and 20 are too
    // small and the step is 50.
    const double raw = span / ticks;
    const double power = std::pow(10.0, std::floor(std::log10(raw)));
    for (const double factor : {1.0, 2.0, 5.0})
        if (factor * power >= raw)
            return factor * power;
    // Reached when raw lies above five times the power: 600 s in 10 ticks gives raw 60, and the
    // step becomes 100. Steps are thus rounded up, which gives fewer ticks rather than more.
    return 10.0 * power;
}

// Sized in pixels, not points, so that the lettering keeps its proportion to the plot's
// coordinates whatever the resolution of the device painted on.
QFont font(int pixels, bool bold = false) {
    QFont face(QStringLiteral("DejaVu Sans"));
    face.setPixelSize(pixels);
    face.setBold(bold);
    return face;
}

} // namespace

// Paints from back to front, so the order of the blocks matters: bands, axes, tolerance, pause
// gaps, the joining line, points, rings, then the headings. `figures.test` must be set; `audio`
// may be null, which leaves out gaps and rings. Pen, brush, font and render hint stay changed on
// return, so a caller that paints on has to set its own.
void paintPlot(QPainter& painter, const TestFigures& figures, double toleranceMs,
               const AudioReport* audio) {
    const LoggedTest& test = *figures.test;
    painter.setRenderHint(QPainter::Antialiasing);
    // Has to cover the whole plot, since a new QImage starts with undefined pixels.
    painter.fillRect(QRect(QPoint(0, 0), PlotSize), Qt::white);
    const QRect area(Left, Top, PlotSize.width() - Left - Right, PlotSize.height() - Top - Bottom);

    // At least a minute, so that a very short test still gets a readable axis and the step and
    // scale below never divide by zero.
    const double duration = std::max(60.0, static_cast<double>(figures.durationSeconds));
    const double timeStep = niceStep(duration, 10);
    // Rounded up to a whole step, so that the last tick sits on the right edge: 430 s with a step
    // of 50 gives an axis to 450.
    const double timeEnd = std::ceil(duration / timeStep) * timeStep;
    // Up to ten tolerances either side, so that the tolerance stays in sight;
    // points beyond are drawn at the edge.
    const double worst = std::fabs(static_cast<double>(figures.worstErrorMs));
    // With a tolerance of 5 ms, a worst error of 8 gives max(10, min(9.6, 50)) = 10, and one of
    // 200 gives max(10, min(240, 50)) = 50.
    double errorEnd = std::max(2.0 * toleranceMs, std::min(1.2 * worst, 10.0 * toleranceMs));
    // A tolerance of zero makes both terms above zero, whatever the worst error; 1 ms keeps the
    // step and the scale defined.
    if (errorEnd <= 0)
        errorEnd = 1.0;
    const double errorStep = niceStep(2 * errorEnd, 8);
    // Rounding to a whole step puts a tick on zero and on both ends. It can go a little past ten
    // tolerances: 50 with a step of 20 becomes 60.
    errorEnd = std::ceil(errorEnd / errorStep) * errorStep;
    const auto xAt = [&](double seconds) { return area.left() + area.width() * seconds / timeEnd; };
    // Screen y grows downwards, hence the minus: positive errors lie above the middle. The clamp
    // puts anything beyond `errorEnd` on the edge, so callers that must tell such a point apart
    // have to compare the error themselves.
    const auto yAt = [&](double ms) {
        return area.center().y() + 0.5 - area.height() / 2.0 * std::clamp(ms / errorEnd, -1.0, 1.0);
    };

    // Stage bands, every other one shaded, the stage number at the top.
    painter.setFont(font(24, true));
    for (std::size_t i = 0; i < figures.stages.size(); ++i) {
        const StageFigures& stage = figures.stages[i];
        // -1 means that no shuttle of this stage has been met yet; zero would not do, as a test's
        // first shuttle can start at 0 s. `to` is overwritten by each match, so the last one sets
        // the right edge.
        double from = -1, to = 0;
        for (const LoggedShuttle& shuttle : test.shuttles)
            if (shuttle.stage == stage.stage) {
                if (from < 0)
                    from = static_cast<double>(shuttle.startSeconds);
                to = static_cast<double>(shuttle.startSeconds + shuttle.seconds);
            }
        const QRectF band(QPointF(xAt(from), area.top()), QPointF(xAt(to), area.bottom() + 1));
        if (i % 2 == 0)
            painter.fillRect(band, BandColour);
        // Laid over the shading but under the stage number, which therefore stays on top.
        if (figures.ending.interruption && figures.ending.interruption->stage == stage.stage)
            painter.fillRect(band, QBrush(QColor(150, 150, 150), Qt::BDiagPattern));
        // Narrower bands go without their number, which would run into its neighbours.
        if (band.width() > 24) {
            painter.setPen(Ink);
            painter.drawText(band.adjusted(0, 4, 0, 0), Qt::AlignHCenter | Qt::AlignTop,
                             QString::number(stage.stage));
        }
    }

    // Axes with their ticks and labels.
    painter.setFont(font(26));
    painter.setPen(QPen(Ink, 2));
    // Half a step of slack, because adding up `timeStep` gathers rounding errors that could drop
    // the last tick. For an axis to 450 in steps of 50 the bound is 475, which lets in 450 but not
    // 500.
    for (double t = 0; t <= timeEnd + timeStep / 2; t += timeStep) {
        const double x = xAt(t);
        painter.drawLine(QPointF(x, area.bottom()), QPointF(x, area.bottom() + 12));
        painter.drawText(QRectF(x - 80, area.bottom() + 16, 160, 34),
                         Qt::AlignHCenter | Qt::AlignTop, number(t, 0));
    }
    // As many decimals as the step needs: 0.5 has a logarithm of about -0.3, floored to -1, which
    // gives one decimal; 20 would give -1 and is held at none.
    const int errorDecimals = std::max(0, static_cast<int>(-std::floor(std::log10(errorStep))));
    for (double e = -errorEnd; e <= errorEnd + errorStep / 2; e += errorStep) {
        const double y = yAt(e);
        painter.drawLine(QPointF(area.left() - 12, y), QPointF(area.left(), y));
        // The running sum may miss zero by a tiny amount on either side, so anything that close is
        // labelled as plain zero.
        painter.drawText(QRectF(0, y - 17, area.left() - 18, 34), Qt::AlignRight | Qt::AlignVCenter,
                         number(std::fabs(e) < errorStep / 1000 ? 0.0 : e, errorDecimals));
    }
    // An outline as long as the painter has no brush; with one it would cover the bands.
    painter.drawRect(area);
    painter.drawLine(QPointF(area.left(), yAt(0)), QPointF(area.right(), yAt(0)));

    painter.setFont(font(30));
    painter.drawText(QRect(area.left(), PlotSize.height() - 56, area.width(), 44), Qt::AlignCenter,
                     QStringLiteral("Time into the test (s)"));
    // Saved and restored so that the turned axes end with this caption. After the turn x runs up
    // the page, which is why the chart's height is the width of the text box.
    painter.save();
    painter.translate(36, area.center().y());
    painter.rotate(-90);
    painter.drawText(QRect(-area.height() / 2, -22, area.height(), 44), Qt::AlignCenter,
                     QStringLiteral("Shuttle error (ms)"));
    painter.restore();

    // The tolerance, either side of zero.
    QPen tolerancePen(ToleranceColour, 5, Qt::DashLine, Qt::FlatCap);
    painter.setPen(tolerancePen);
    // `errorEnd` is at least twice a positive tolerance, so these lines stay in the inner half of
    // the chart and are not clamped.
    for (const double e : {toleranceMs, -toleranceMs})
        painter.drawLine(QPointF(area.left(), yAt(e)), QPointF(area.right(), yAt(e)));
    painter.setFont(font(24, true));
    painter.setBackground(Qt::white);
    // White behind the letters keeps the label readable over bands and hatching. It must be
    // switched off afterwards, since opaque mode also fills the spaces in dotted and dashed lines.
    painter.setBackgroundMode(Qt::OpaqueMode);
    painter.drawText(QRectF(area.right() - 420, yAt(toleranceMs) - 40, 410, 34),
                     Qt::AlignRight | Qt::AlignBottom,
                     QStringLiteral("tolerance \u00b1%1 ms").arg(number(toleranceMs, 3)));
    painter.setBackgroundMode(Qt::TransparentMode);

    // Pauses heard in the recording: the log times the shuttle after one from
    // the resume, so the pause sits at that shuttle's start, drawn as a gap.
    std::vector<double> gaps;
    // Shuttles are counted from one here, so shuttle 1 is index 0. The index is not checked: a
    // pause for this test must name one of its shuttles.
    if (audio)
        for (const AudioAgreement::Pause& pause : audio->agreement.pausesAt)
            if (pause.test == test.number)
                gaps.push_back(static_cast<double>(
                    test.shuttles[static_cast<std::size_t>(pause.shuttle - 1)].startSeconds));
    painter.setFont(font(22, true));
    for (const double at : gaps) {
        // A fixed 18 pixels, whatever the length of the pause. It blanks the bands and tolerance
        // lines already painted, while line and points come later and stay visible.
        const QRectF gap(QPointF(xAt(at) - 9, area.top() + 1), QPointF(xAt(at) + 9, area.bottom()));
        painter.fillRect(gap, Qt::white);
        painter.setPen(QPen(Ink, 2, Qt::DotLine));
        painter.drawLine(gap.topLeft(), gap.bottomLeft());
        painter.drawLine(gap.topRight(), gap.bottomRight());
        painter.setPen(Ink);
        painter.drawText(QRectF(gap.center().x() - 60, area.bottom() - 34, 120, 30),
                         Qt::AlignCenter, QStringLiteral("pause"));
    }

    // The logged shuttles joined in order, the line broken at each pause.
    painter.setPen(QPen(PointColour, 2));
    for (std::size_t i = 1; i < test.shuttles.size(); ++i) {
        const LoggedShuttle& before = test.shuttles[i - 1];
        const LoggedShuttle& after = test.shuttles[i];
        // Comparing doubles for equality works because `gaps` was filled from the same
        // `startSeconds` by the same conversion.
        const bool broken = std::any_of(gaps.begin(), gaps.end(), [&](double at) {
            return at == static_cast<double>(after.startSeconds);
        });
        if (!broken)
            painter.drawLine(QPointF(xAt(static_cast<double>(before.startSeconds + before.seconds)),
                                     yAt(static_cast<double>(shuttleErrorMs(before)))),
                             QPointF(xAt(static_cast<double>(after.startSeconds + after.seconds)),
                                     yAt(static_cast<double>(shuttleErrorMs(after)))));
    }

    // One point per shuttle, at the beep that ended it; a triangle at the edge
    // for one beyond the chart.
    painter.setPen(Qt::NoPen);
    int beyond = 0;
    for (const LoggedShuttle& shuttle : test.shuttles) {
        const double error = static_cast<double>(shuttleErrorMs(shuttle));
        const bool outside = std::fabs(error) > toleranceMs;
        painter.setBrush(outside ? ToleranceColour : PointColour);
        const QPointF at(xAt(static_cast<double>(shuttle.startSeconds + shuttle.seconds)),
                         yAt(error));
        // Compared with the unclamped error, since `at` already sits on the edge. With a chart to
        // 60 ms, an error of 75 is drawn at the top edge with its tip 14 pixels above it, and
        // takes no square as well.
        if (std::fabs(error) > errorEnd) {
            ++beyond;
            const double tip = error > 0 ? -14 : 14;
            painter.drawPolygon(
                QPolygonF{at + QPointF(0, tip), at + QPointF(-10, 0), at + QPointF(10, 0)});
            continue;
        }
        if (outside)
            painter.drawRect(QRectF(at - QPointF(9, 9), QSizeF(18, 18)));
        else
            painter.drawEllipse(at, 7, 7);
    }

    // The beeps heard in the recording, each interval against the schedule, as
    // rings at the same beep.
    int heard = 0;
    if (audio) {
        painter.setPen(QPen(Ink, 3));
        painter.setBrush(Qt::NoBrush);
        for (const AudioAgreement::Interval& interval : audio->agreement.intervals) {
            if (interval.test != test.number)
                continue;
            const LoggedShuttle& shuttle =
                test.shuttles[static_cast<std::size_t>(interval.shuttle - 1)];
            // Wider than the dot or square of the same shuttle, so that both can be seen where log
            // and recording agree.
            painter.drawEllipse(
                QPointF(xAt(static_cast<double>(shuttle.startSeconds + shuttle.seconds)),
                        yAt(interval.errorMs)),
                13, 13);
            ++heard;
        }
    }

    // Needed even without a recording: the points left the painter with no pen, and text is drawn
    // with the pen.
    painter.setPen(Ink);
    painter.setFont(font(38, true));
    painter.drawText(
        QRect(0, 14, PlotSize.width(), 56), Qt::AlignCenter,
        QStringLiteral("Beep Test timing, test %1: %2 shuttles, %3")
            .arg(test.number)
            .arg(figures.shuttles)
            .arg(figures.withinTolerance
                     ? QStringLiteral("all within tolerance")
                     : QStringLiteral("%1 outside tolerance").arg(figures.outsideTolerance)));
    painter.setFont(font(26));
    QString subtitle = QStringLiteral("worst %1 ms, drift at the end %2 ms")
                           .arg(number(static_cast<double>(figures.worstErrorMs), 3),
                                number(static_cast<double>(figures.driftMs), 3));
    if (beyond > 0)
        subtitle += QStringLiteral("; %1 beyond the chart").arg(beyond);
    painter.drawText(QRect(0, 66, PlotSize.width(), 36), Qt::AlignCenter, subtitle);
    QString legend = QStringLiteral("bands: stages; dots: logged shuttles; squares: outside the "
                                    "tolerance");
    if (audio)
        legend += QStringLiteral("; rings: %1 beep intervals heard").arg(heard);
    if (figures.ending.interruption)
        legend += QStringLiteral("; hatched: the stage a pause made longer");
    painter.setFont(font(22));
    painter.drawText(QRect(0, 104, PlotSize.width(), 32), Qt::AlignCenter, legend);
}

void writePlot(const QString& path, const Report& report, const TestFigures& figures) {
    const double toleranceMs = report.toleranceMs;
    const AudioReport* audio = report.audio ? &*report.audio : nullptr;
    const auto paint = [&](QPainter& painter) { paintPlot(painter, figures, toleranceMs, audio); };
    // The part after the last dot in lower case, so "run.2.PNG" counts as png.
    const QString suffix = QFileInfo(path).suffix().toLower();
    const QString what = QStringLiteral("plot");
    if (suffix == QLatin1String("png")) {
        QImage image(PlotSize, QImage::Format_RGB32);
        {
            // The inner block ends the painter before the image is encoded below.
            QPainter painter(&image);
            paint(painter);
        }
        // Made whole in memory first: libpng's error path for a failed write
        // leaks inside Qt.
        QByteArray png;
        QBuffer buffer(&png);
        if (!buffer.open(QIODevice::WriteOnly) || !image.save(&buffer, "PNG"))
            throw ReportError(
                QStringLiteral("%1: the plot could not be written: PNG encoding failed").arg(path));
        saveFile(path, what, [&](QIODevice& device) { return device.write(png) == png.size(); });
    } else if (suffix == QLatin1String("svg")) {
        saveFile(path, what, [&](QIODevice& device) {
            QSvgGenerator svg;
            svg.setOutputDevice(&device);
            svg.setSize(PlotSize);
            // Equal to the size, so that one unit of the painter is one unit of the drawing and it
            // scales as a whole.
            svg.setViewBox(QRect(QPoint(0, 0), PlotSize));
            svg.setTitle(QStringLiteral("Beep Test timing"));
            QPainter painter;
            if (!painter.begin(&svg))
                return false;
            paint(painter);
            // Ending the painter completes the document, so it has to happen while the device is
            // still open, and its result decides whether the save counts as done.
            return painter.end();
        });
    } else if (suffix == QLatin1String("pdf")) {
        writeReportPage(path, report, figures);
    } else {
        throw ReportError(QStringLiteral("%1: the plot could not be written: the name must end in "
                                         ".png, .svg or .pdf")
                              .arg(path));
    }
}
