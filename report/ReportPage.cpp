// SPDX-License-Identifier: GPL-3.0-or-later
#include "ReportPage.h"

#include "LogFormat.h"
#include "ReportFiles.h"
#include "TimingPlot.h"

#include <QFileInfo>
#include <QPageLayout>
#include <QPageSize>
#include <QPainter>
#include <QPdfWriter>

namespace {

// Lays one test's report out as an A4 PDF, from top to bottom. PageWriter holds the current height
// on the page; text and table rows ask it for room, paint at the height it then gives and move it
// on. The plot and the table draw with the same QPainter directly, so they take their position
// from PageWriter and report back the height they used. The whole layout runs inside the callback
// given to saveFile, whose return value says whether painting succeeded.
constexpr double Margin = 42; // points, as the page is painted at 72 dpi
const QColor Ink(0, 0, 0);

QString fixed(long double value, int decimals) {
    return QString::fromStdString(formatFixed(value, 0, decimals));
}

QFont font(double points, bool bold = false) {
    QFont face(QStringLiteral("DejaVu Sans"));
    face.setPointSizeF(points);
    face.setBold(bold);
    return face;
}

// Paints blocks down the page, starting a new page for one that does not fit.
class PageWriter {
public:
    // Reads the page size once, so the writer's resolution and layout must be set before this
    // runs. Both objects are held by reference and must outlive the PageWriter.
    PageWriter(QPdfWriter& pdf, QPainter& painter) : m_pdf(pdf), m_painter(painter) {
        m_width = pdf.width() - 2 * Margin;
        m_bottom = pdf.height() - Margin;
        m_y = Margin;
    }

    double width() const { return m_width; }

    void text(const QString& words, const QFont& face, double spaceAfter = 4) {
        m_painter.setFont(face);
        // Measures first, in a box of the page's width and 1000 points high, to learn how many
        // lines the wrapped words take. The font has to be set before this, since the painter
        // measures with its current one.
        const QRectF box(Margin, 0, m_width, 1000);
        const QRectF needed = m_painter.boundingRect(box, Qt::AlignLeft | Qt::TextWordWrap, words);
        // May turn the page and reset m_y, so it comes after the measuring and before the drawing.
        room(needed.height());
        m_painter.setPen(Ink);
        m_painter.drawText(QRectF(Margin, m_y, m_width, needed.height()),
                           Qt::AlignLeft | Qt::TextWordWrap, words);
        m_y += needed.height() + spaceAfter;
    }

    // Makes room for a block, on a new page when this one is too full.
    void room(double height) {
        // The second condition stops a block taller than a page from turning pages on a fresh one:
        // it is painted there and runs past the bottom margin.
        if (m_y + height > m_bottom && m_y > Margin) {
            m_pdf.newPage();
            m_y = Margin;
        }
    }
    double y() const { return m_y; }
    void advance(double height) { m_y += height; }

private:
    QPdfWriter& m_pdf;
    QPainter& m_painter;
    double m_width = 0;
    double m_bottom = 0;
    double m_y = 0;
};

void paintTable(QPainter& painter, PageWriter& page, const TestFigures& figures) {
    const QStringList headings{QStringLiteral("Stage"),
                               QStringLiteral("Speed (km/h)"),
                               QStringLiteral("Shuttle time (s)"),
                               QStringLiteral("Shuttles"),
                               QStringLiteral("Mean time (s)"),
                               QStringLiteral("Worst error (ms)")};
    const double rowHeight = 13;
    // Six equal columns: a text width of 511 points gives about 85 each.
    const double columnWidth = page.width() / static_cast<double>(headings.size());
    const auto row = [&](const QStringList& cells, bool bold, bool hatched) {
        // Each row asks for its own room, and y is read after that, because a page turn moves it
        // back to the top margin.
        page.room(rowHeight);
        const double y = page.y();
        if (hatched)
            painter.fillRect(QRectF(Margin, y, page.width(), rowHeight),
                             QBrush(QColor(190, 190, 190), Qt::BDiagPattern));
        // Set again for every row, as the row before left the grey pen of its rule behind. The
        // hatching is painted earlier so that the words lie on top of it.
        painter.setPen(Ink);
        painter.setFont(font(bold ? 8 : 8.5, bold));
        for (qsizetype c = 0; c < cells.size(); ++c)
            painter.drawText(QRectF(Margin + static_cast<double>(c) * columnWidth, y,
                                    columnWidth - 6, rowHeight),
                             Qt::AlignRight | Qt::AlignVCenter, cells[c]);
        painter.setPen(QPen(QColor(150, 150, 150), 0.5));
        painter.drawLine(QPointF(Margin, y + rowHeight),
                         QPointF(Margin + page.width(), y + rowHeight));
        page.advance(rowHeight);
    };
    row(headings, true, false);
    // Empty when the stage counts show no interruption; then no row is hatched. A pause known only
    // from a recording (heardPause) does not hatch a row either.
    const auto& interruption = figures.ending.interruption;
    for (const StageFigures& stage : figures.stages) {
        // The sign is written out for positive errors as well, so 0.25 shows as +0.250 and a long
        // shuttle is told from a short one at a glance.
        QString worst = fixed(stage.worstErrorMs, 3);
        if (!worst.startsWith(QLatin1Char('-')))
            worst.prepend(QLatin1Char('+'));
        row({QString::number(stage.stage), fixed(speedKmh(stage.stage), 1),
             fixed(stage.intervalSeconds, 3), QString::number(stage.shuttles),
             fixed(stage.meanSeconds, 6), worst},
            false, interruption && interruption->stage == stage.stage);
    }
}

QString explanation(const Report& report) {
    QString text =
        QStringLiteral(
            "What was checked. The program writes the length of every shuttle to its log, measured "
            "from beep to beep with the computer's precision counter. Each length is set against "
            "the "
            "shuttle time of its stage (20 m at the stage's speed); the difference is the error. "
            "The "
            "timing passes when every error is within the tolerance of %1 ms. A pause starts the "
            "interrupted shuttle and the stage's minute again, so a paused stage runs more "
            "shuttles "
            "than the schedule gives it: the report then says INTERRUPTED, as such a result cannot "
            "be compared with others.")
            .arg(fixed(report.toleranceMs, 3));
    // Added after the tolerance has been filled in, so this sentence takes no part in the %1
    // replacement.
    if (report.audio)
        text += QStringLiteral(" The beeps were also found in a recording of the hall, and the "
                               "intervals between them set against the schedule (rings in the "
                               "plot) and against the log.");
    return text;
}

} // namespace

void writeReportPage(const QString& path, const Report& report, const TestFigures& figures) {
    saveFile(path, QStringLiteral("report"), [&](QIODevice& device) {
        QPdfWriter pdf(&device);
        // At 72 dpi one painter unit is one point, which makes Margin, the row height and the
        // spacings below come out as points. The page margins are zero, so Margin alone keeps the
        // content off the paper's edge.
        pdf.setResolution(72);
        pdf.setPageLayout(
            QPageLayout(QPageSize(QPageSize::A4), QPageLayout::Portrait, QMarginsF(0, 0, 0, 0)));
        pdf.setTitle(QStringLiteral("Beep Test timing report"));
        pdf.setCreator(QStringLiteral("beeptest-report"));
        // Declared after the writer, so it is destroyed before the device it paints on, also when
        // an exception leaves the callback.
        QPainter painter;
        if (!painter.begin(&pdf))
            return false;
        PageWriter page(pdf, painter);

        page.text(QStringLiteral("Beep Test timing report"), font(18, true), 8);
        // The log file is taken from report.log without a check, so the log must be set. The same
        // holds for figures.test.
        page.text(QStringLiteral("Date: %1\nLog file: %2\nTest %3 of the log")
                      .arg(whenText(report.written), QFileInfo(report.log->path).filePath())
                      .arg(figures.test->number),
                  font(9.5), 10);
        for (const QString& line : testVerdicts(report, figures))
            page.text(line, font(10.5, true), 3);
        if (report.audio)
            for (const QString& line : audioVerdicts(report))
                page.text(QStringLiteral("Recording: ") + line, font(10.5, true), 3);
        page.advance(8);

        // Keeps the plot's proportions: a PlotSize of 1000 by 500 on a width of 511 would give a
        // height of 255.5. Both scale factors below are then equal, so circles stay round.
        const double plotHeight = page.width() * PlotSize.height() / PlotSize.width();
        page.room(plotHeight);
        // Room is made before the painter is moved, because a page turn changes y. The save and
        // restore pair undoes the shift and scaling; without it the text that follows would be
        // painted in the plot's coordinates.
        painter.save();
        painter.translate(Margin, page.y());
        painter.scale(page.width() / PlotSize.width(), plotHeight / PlotSize.height());
        paintPlot(painter, figures, report.toleranceMs, report.audio ? &*report.audio : nullptr);
        painter.restore();
        page.advance(plotHeight + 10);

        page.text(explanation(report), font(8.5), 10);
        // A test without shuttles has no stages and gets no table. Otherwise room is claimed for
        // the heading, the title row and one row per stage: 20 stages need 13 * 21 + 24 = 297
        // points. The 13 must stay equal to rowHeight in paintTable, or rows could spill onto
        // another page.
        if (!figures.stages.empty()) {
            // The table whole on one page: on the next when it does not fit here.
            page.room(13.0 * static_cast<double>(figures.stages.size() + 1) + 24);
            page.text(QStringLiteral("Stage by stage"), font(11, true), 4);
            paintTable(painter, page, figures);
        }
        // Ends the painting while the device is still open, and hands on a failure as false.
        return painter.end();
    });
}
