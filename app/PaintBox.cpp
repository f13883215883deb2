// SPDX-License-Identifier: GPL-3.0-or-later
#include "PaintBox.h"

#include <QMouseEvent>
#include <QPainter>

TPaintBox::TPaintBox(QWidget* parent)
    : QWidget(parent), m_surface(SurfaceWidth, SurfaceHeight, QImage::Format_RGB32),
      m_canvas(&m_surface) {
    setObjectName(QStringLiteral("PaintBox1"));
    setGeometry(8, 104, SurfaceWidth, SurfaceHeight);
    setFixedSize(SurfaceWidth, SurfaceHeight);
    setAttribute(Qt::WA_OpaquePaintEvent);
    // Before anything is drawn the surface shows the window's white background.
    m_surface.fill(Qt::white);
    m_canvas.setBrushColor(clBlack);
    m_canvas.changed = [this](const QRect& area) { update(area); };
}

void TPaintBox::paintEvent(QPaintEvent* event) {
    // Only what changed: a runner frame touches two small areas, whose bounding
    // rectangle may span the lanes.
    QPainter painter(this);
    for (const QRect& area : event->region())
        painter.drawImage(area, m_surface, area);
}

void TPaintBox::mousePressEvent(QMouseEvent* event) {
    emit mouseDown(event->button(), event->position().toPoint());
}
