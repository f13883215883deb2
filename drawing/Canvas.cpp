#include "Canvas.h"

#include "FontCell.h"

#include <QFontMetrics>
#include <QPainter>

void Canvas::fillRect(int left, int top, int right, int bottom) {
    if (m_image == nullptr || right <= left || bottom <= top)
        return;
    const QRect area(QPoint(left, top), QPoint(right - 1, bottom - 1));
    QPainter painter(m_image);
    painter.fillRect(area, toQColor(m_brushColor));
    painter.end();
    notify(area);
}

void Canvas::lineTo(int x, int y) {
    const QPoint from = m_penPos;
    m_penPos = QPoint(x, y);
    if (m_image == nullptr)
        return;
    QPainter painter(m_image);
    painter.setRenderHint(QPainter::Antialiasing, false);
    painter.setPen(
        QPen(toQColor(m_penColor), m_penWidth, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    painter.drawLine(from, m_penPos);
    painter.end();
    const int reach = m_penWidth / 2 + 2;
    notify(QRect(from, m_penPos).normalized().adjusted(-reach, -reach, reach, reach));
}

void Canvas::textOut(int x, int y, const QByteArray& text) {
    if (m_image == nullptr || text.isEmpty())
        return;
    const FontCell cell = fontCell(m_fontName, m_fontHeight);
    const QFontMetrics metrics(cell.font, m_image);
    const QString string = QString::fromLatin1(text);
    const QRect cells(x, y, metrics.horizontalAdvance(string), cell.height);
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
    if (m_image == nullptr)
        return;
    QPainter painter(m_image);
    painter.setCompositionMode(QPainter::CompositionMode_Source);
    painter.drawImage(QPoint(x, y), source);
    painter.end();
    notify(QRect(QPoint(x, y), source.size()));
}

void Canvas::notify(const QRect& area) {
    if (changed)
        changed(area.intersected(m_image->rect()));
}
