// SPDX-License-Identifier: GPL-3.0-or-later
#include "TimingPlot.h"

#include "LogFormat.h"
#include "ReportError.h"

#include <QFileInfo>
#include <QImage>
#include <QPageSize>
#include <QPainter>
#include <QPdfWriter>
#include <QSvgGenerator>

#include <algorithm>
#include <cmath>

namespace {

const QColor Ink(20, 20, 20);
const QColor ToleranceColour(210, 0, 0);
const QColor PointColour(0, 80, 200);
const QColor BandColour(225, 230, 240);

constexpr int Left = 170;
constexpr int Right = 60;
constexpr int Top = 120;
constexpr int Bottom = 130;

QString number(double value, int decimals) {
    return QString::fromStdString(formatFixed(value, 0, decimals));
}

// A step of 1, 2 or 5 times a power of ten giving about `ticks` ticks.
double niceStep(double span, int ticks) {
    const double raw = span / ticks;
    const double power = std::pow(10.0, std::floor(std::log10(raw)));
    for (const double factor : {1.0, 2.0, 5.0})
        if (factor * power >= raw)
            return factor * power;
    return 10.0 * power;
}

QFont font(int pixels, bool bold = false) {
    QFont face(QStringLiteral("DejaVu Sans"));
    face.setPixelSize(pixels);
    face.setBold(bold);
    return face;
}

void paint(QPainter& painter, const TestFigures& figures, double toleranceMs) {
    const LoggedTest& test = *figures.test;
    painter.setRenderHint(QPainter::Antialiasing);
    painter.fillRect(QRect(QPoint(0, 0), PlotSize), Qt::white);
    const QRect area(Left, Top, PlotSize.width() - Left - Right, PlotSize.height() - Top - Bottom);

    const double duration = std::max(60.0, static_cast<double>(figures.durationSeconds));
    const double timeStep = niceStep(duration, 10);
    const double timeEnd = std::ceil(duration / timeStep) * timeStep;
    // Up to ten tolerances either side, so that the tolerance stays in sight;
    // points beyond are drawn at the edge.
    const double worst = std::fabs(static_cast<double>(figures.worstErrorMs));
    double errorEnd = std::max(2.0 * toleranceMs, std::min(1.2 * worst, 10.0 * toleranceMs));
    if (errorEnd <= 0)
        errorEnd = 1.0;
    const double errorStep = niceStep(2 * errorEnd, 8);
    errorEnd = std::ceil(errorEnd / errorStep) * errorStep;
    const auto xAt = [&](double seconds) { return area.left() + area.width() * seconds / timeEnd; };
    const auto yAt = [&](double ms) {
        return area.center().y() + 0.5 - area.height() / 2.0 * std::clamp(ms / errorEnd, -1.0, 1.0);
    };

    // Stage bands, every other one shaded, the stage number at the top.
    painter.setFont(font(24, true));
    for (std::size_t i = 0; i < figures.stages.size(); ++i) {
        const StageFigures& stage = figures.stages[i];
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
        if (band.width() > 24) {
            painter.setPen(Ink);
            painter.drawText(band.adjusted(0, 4, 0, 0), Qt::AlignHCenter | Qt::AlignTop,
                             QString::number(stage.stage));
        }
    }

    // Axes with their ticks and labels.
    painter.setFont(font(26));
    painter.setPen(QPen(Ink, 2));
    for (double t = 0; t <= timeEnd + timeStep / 2; t += timeStep) {
        const double x = xAt(t);
        painter.drawLine(QPointF(x, area.bottom()), QPointF(x, area.bottom() + 12));
        painter.drawText(QRectF(x - 80, area.bottom() + 16, 160, 34),
                         Qt::AlignHCenter | Qt::AlignTop, number(t, 0));
    }
    const int errorDecimals = std::max(0, static_cast<int>(-std::floor(std::log10(errorStep))));
    for (double e = -errorEnd; e <= errorEnd + errorStep / 2; e += errorStep) {
        const double y = yAt(e);
        painter.drawLine(QPointF(area.left() - 12, y), QPointF(area.left(), y));
        painter.drawText(QRectF(0, y - 17, area.left() - 18, 34), Qt::AlignRight | Qt::AlignVCenter,
                         number(std::fabs(e) < errorStep / 1000 ? 0.0 : e, errorDecimals));
    }
    painter.drawRect(area);
    painter.drawLine(QPointF(area.left(), yAt(0)), QPointF(area.right(), yAt(0)));

    painter.setFont(font(30));
    painter.drawText(QRect(area.left(), PlotSize.height() - 56, area.width(), 44), Qt::AlignCenter,
                     QStringLiteral("Time into the test (s)"));
    painter.save();
    painter.translate(36, area.center().y());
    painter.rotate(-90);
    painter.drawText(QRect(-area.height() / 2, -22, area.height(), 44), Qt::AlignCenter,
                     QStringLiteral("Shuttle error (ms)"));
    painter.restore();

    // The tolerance, either side of zero.
    QPen tolerancePen(ToleranceColour, 5, Qt::DashLine, Qt::FlatCap);
    painter.setPen(tolerancePen);
    for (const double e : {toleranceMs, -toleranceMs})
        painter.drawLine(QPointF(area.left(), yAt(e)), QPointF(area.right(), yAt(e)));
    painter.setFont(font(24, true));
    painter.setBackground(Qt::white);
    painter.setBackgroundMode(Qt::OpaqueMode);
    painter.drawText(QRectF(area.right() - 420, yAt(toleranceMs) - 40, 410, 34),
                     Qt::AlignRight | Qt::AlignBottom,
                     QStringLiteral("tolerance \u00b1%1 ms").arg(number(toleranceMs, 3)));
    painter.setBackgroundMode(Qt::TransparentMode);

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
        if (std::fabs(error) > errorEnd) {
            ++beyond;
            const double tip = error > 0 ? -14 : 14;
            painter.drawPolygon(
                QPolygonF{at + QPointF(0, tip), at + QPointF(-10, 0), at + QPointF(10, 0)});
            continue;
        }
        const double radius = outside ? 9 : 7;
        painter.drawEllipse(at, radius, radius);
    }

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
    QString subtitle = QStringLiteral("worst %1 ms, drift at the end %2 ms; bands: stages")
                           .arg(number(static_cast<double>(figures.worstErrorMs), 3),
                                number(static_cast<double>(figures.driftMs), 3));
    if (beyond > 0)
        subtitle += QStringLiteral("; %1 beyond the chart").arg(beyond);
    painter.drawText(QRect(0, 70, PlotSize.width(), 40), Qt::AlignCenter, subtitle);
}

} // namespace

void writePlot(const QString& path, const TestFigures& figures, double toleranceMs) {
    const QString suffix = QFileInfo(path).suffix().toLower();
    const auto failed = [&](const QString& why) {
        return ReportError(QStringLiteral("%1: the plot could not be written: %2").arg(path, why));
    };
    if (suffix == QLatin1String("png")) {
        QImage image(PlotSize, QImage::Format_RGB32);
        {
            QPainter painter(&image);
            paint(painter, figures, toleranceMs);
        }
        if (!image.save(path, "PNG"))
            throw failed(QStringLiteral("cannot write the file"));
    } else if (suffix == QLatin1String("svg")) {
        QSvgGenerator svg;
        svg.setFileName(path);
        svg.setSize(PlotSize);
        svg.setViewBox(QRect(QPoint(0, 0), PlotSize));
        svg.setTitle(QStringLiteral("Beep Test timing"));
        QPainter painter;
        if (!painter.begin(&svg))
            throw failed(QStringLiteral("cannot write the file"));
        paint(painter, figures, toleranceMs);
        painter.end();
    } else if (suffix == QLatin1String("pdf")) {
        QPdfWriter pdf(path);
        pdf.setResolution(72);
        pdf.setPageSize(QPageSize(QSizeF(PlotSize), QPageSize::Point));
        pdf.setPageMargins(QMarginsF(0, 0, 0, 0));
        pdf.setTitle(QStringLiteral("Beep Test timing"));
        QPainter painter;
        if (!painter.begin(&pdf))
            throw failed(QStringLiteral("cannot write the file"));
        paint(painter, figures, toleranceMs);
        painter.end();
    } else {
        throw failed(QStringLiteral("the name must end in .png, .svg or .pdf"));
    }
    if (!QFileInfo(path).isFile() || QFileInfo(path).size() == 0)
        throw failed(QStringLiteral("cannot write the file"));
}
