// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "Canvas.h"

#include <QImage>
#include <QWidget>

// The drawing surface. It keeps what was drawn on it in an image of its own size
// and paints from that, so banners and the runner survive the window being
// covered, minimised or restored.
class TPaintBox : public QWidget {
    Q_OBJECT
public:
    static constexpr int SurfaceWidth = 1009;
    static constexpr int SurfaceHeight = 561;

    explicit TPaintBox(QWidget* parent);

    Canvas& canvas() { return m_canvas; }
    const QImage& surface() const { return m_surface; }

signals:
    void mouseDown(Qt::MouseButton button, QPoint position);

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;

private:
    QImage m_surface;
    Canvas m_canvas;
};
