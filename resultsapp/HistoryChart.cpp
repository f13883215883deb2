// SPDX-License-Identifier: GPL-3.0-or-later
#include "HistoryChart.h"

#include <QPainter>
#include <QPainterPath>

#include <algorithm>

// Draws a list of tests as points joined by a line, with the date under each point and the score
// above it. setHistory() keeps a copy and asks for a repaint; paintEvent() works out every
// position anew from that copy and the current size, so a resize needs no further state.
HistoryChart::HistoryChart(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("history-chart"));
    setMinimumHeight(160);
}

void HistoryChart::setHistory(const QList<HistoryEntry>& history) {
    m_history = history;
    update();
}

void HistoryChart::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.fillRect(rect(), palette().base());
    const QRectF plot = QRectF(rect()).adjusted(48, 12, -16, -32);
    painter.setPen(palette().text().color());
    painter.drawLine(plot.bottomLeft(), plot.bottomRight());
    painter.drawLine(plot.bottomLeft(), plot.topLeft());
    if (m_history.isEmpty()) {
        painter.drawText(plot, Qt::AlignCenter, QStringLiteral("No test yet"));
        return;
    }
    // Starting at 1 keeps the division below valid when every test has 0 shuttles; the points then
    // lie on the axis.
    int best = 1;
    for (const HistoryEntry& entry : m_history)
        best = std::max(best, entry.result.shuttles);
    painter.drawText(QRectF(0, plot.top() - 8, 44, 16), Qt::AlignRight | Qt::AlignVCenter,
                     QString::number(best));
    painter.drawText(QRectF(0, plot.bottom() - 8, 44, 16), Qt::AlignRight | Qt::AlignVCenter,
                     QStringLiteral("0"));
    const auto n = m_history.size();
    // Points are spaced by order, not by date: of three tests the second sits at half the width. A
    // single test is centred, which also avoids dividing by n - 1 = 0. With a best of 60, 30
    // shuttles come at half the height.
    const auto at = [&](qsizetype i) {
        const double x = n == 1 ? plot.center().x()
                                : plot.left() + plot.width() * static_cast<double>(i) /
                                                    static_cast<double>(n - 1);
        const double y = plot.bottom() - plot.height() * m_history[i].result.shuttles / best;
        return QPointF(x, y);
    };
    QPainterPath line(at(0));
    for (qsizetype i = 1; i < n; ++i)
        line.lineTo(at(i));
    painter.setPen(QPen(palette().highlight().color(), 2));
    // Drawn before a brush is set, as drawPath() would otherwise fill the shape under the line.
    painter.drawPath(line);
    for (qsizetype i = 0; i < n; ++i) {
        const QPointF point = at(i);
        painter.setBrush(palette().highlight());
        painter.drawEllipse(point, 4, 4);
        painter.setPen(palette().text().color());
        painter.drawText(QRectF(point.x() - 40, plot.bottom() + 4, 80, 16), Qt::AlignCenter,
                         m_history[i].test.startedAt.toString(QStringLiteral("yyyy-MM-dd")));
        painter.drawText(QRectF(point.x() - 30, point.y() - 22, 60, 16), Qt::AlignCenter,
                         m_history[i].result.score);
        // The labels changed the pen; the next marker's outline needs this one back.
        painter.setPen(QPen(palette().highlight().color(), 2));
    }
}
