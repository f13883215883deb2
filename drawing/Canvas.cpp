// SPDX-License-Identifier: GPL-3.0-or-later
#include "Canvas.h"

#include "FontCell.h"

#include <QFontMetrics>
#include <QPainter>

#include <utility>

void Canvas::fillRect(int left, int top, int right, int bottom) {
    if (m_image == nullptr || right <= left || bottom <= top)
        return;
    // Only one painter may be active on an image, so the batch's line painter closes first; the
    // next lineTo in the batch opens a new one.
    m_linePainter.reset();
    // QRect's corners are inclusive, hence the -1: a right edge of 100 ends at column 99.
    const QRect area(QPoint(left, top), QPoint(right - 1, bottom - 1));
    QPainter painter(m_image);
    painter.fillRect(area, toQColor(m_brushColor));
    painter.end();
    notify(area);
}

void Canvas::lineTo(int x, int y) {
    const QPoint from = m_penPos;
    // The point moves even without an image, so later lines start where they should.
    m_penPos = QPoint(x, y);
    if (m_image == nullptr)
        return;
    std::optional<QPainter> single;
    if (m_batches > 0 && !m_linePainter)
        m_linePainter.emplace(m_image);
    // A batch reuses the painter opened by its first line; otherwise this line gets one of its
    // own.
    QPainter& painter = m_batches > 0 ? *m_linePainter : single.emplace(m_image);
    painter.setRenderHint(QPainter::Antialiasing, false);
    painter.setPen(
        QPen(toQColor(m_penColor), m_penWidth, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    painter.drawLine(from, m_penPos);
    // Half the pen width plus a margin for the round ends: a width of 5 gives 2 + 2 = 4 pixels on
    // each side.
    const int reach = m_penWidth / 2 + 2;
    notify(QRect(from, m_penPos).normalized().adjusted(-reach, -reach, reach, reach));
}

void Canvas::textOut(int x, int y, const QByteArray& text) {
    if (m_image == nullptr || text.isEmpty())
        return;
    m_linePainter.reset();
    const FontCell cell = fontCell(m_fontName, m_fontHeight);
    const QFontMetrics metrics(cell.font, m_image);
    const QString string = QString::fromLatin1(text);
    const QRect cells(x, y, metrics.horizontalAdvance(string), cell.height);
    // drawText places text by its baseline, so the cell's top is moved down by the rows above it.
    const QPoint baseline(x, y + cell.baseline);
    QPainter painter(m_image);
    painter.setRenderHint(QPainter::TextAntialiasing, false);
    painter.fillRect(cells, toQColor(m_brushColor));
    painter.setFont(cell.font);
    painter.setPen(toQColor(m_fontColor));
    painter.drawText(baseline, string);
    painter.end();
    // Glyphs may reach past their cells.
    notify(cells.united(metrics.boundingRect(string).translated(baseline)));
}

void Canvas::draw(int x, int y, const QImage& source) {
    // Source mode overwrites the pixels, where stamp's SourceOver blends by the source's alpha.
    drawImage(x, y, source, QPainter::CompositionMode_Source);
}

void Canvas::stamp(int x, int y, const QImage& source) {
    drawImage(x, y, source, QPainter::CompositionMode_SourceOver);
}

void Canvas::drawImage(int x, int y, const QImage& source, QPainter::CompositionMode mode) {
    if (m_image == nullptr)
        return;
    m_linePainter.reset();
    QPainter painter(m_image);
    painter.setCompositionMode(mode);
    painter.drawImage(QPoint(x, y), source);
    painter.end();
    notify(QRect(QPoint(x, y), source.size()));
}

void Canvas::notify(const QRect& area) {
    // Within a batch, areas of every kind of drawing are merged, not just those of lines;
    // otherwise the listener hears at once.
    if (m_batches > 0)
        m_batchedArea |= area.intersected(m_image->rect());
    else if (changed)
        changed(area.intersected(m_image->rect()));
}

void Canvas::endBatch() {
    // Closed before the listener runs, so that the image has no open painter when it is read.
    m_linePainter.reset();
    // Emptied before the call, so the next batch starts with no area left over.
    const QRect area = std::exchange(m_batchedArea, QRect());
    if (changed && !area.isEmpty())
        changed(area);
}

Canvas::Batch::Batch(Canvas& canvas) : m_canvas(canvas) {
    ++m_canvas.m_batches;
}

Canvas::Batch::~Batch() {
    // Batches may nest: the count falls from 2 to 1 without a report, and only the outermost one
    // ends the drawing.
    if (--m_canvas.m_batches == 0)
        m_canvas.endBatch();
}
