// SPDX-License-Identifier: GPL-3.0-or-later
#include "Logo.h"

#include <QFont>
#include <QPainter>
#include <QPainterPath>

// Draws the logo from lines, arcs and text; the pixmap version lays a white ground first, then
// runs the same painting code.
QPixmap makeLogo() {
    QPixmap logo(LogoWidth, LogoHeight);
    // A new pixmap's pixels are undefined, and paintLogo fills no background.
    logo.fill(Qt::white);
    QPainter painter(&logo);
    paintLogo(painter);
    return logo;
}

void paintLogo(QPainter& painter) {
    painter.setRenderHint(QPainter::Antialiasing);

    // Two lane lines with a shuttle arrow between them.
    const QColor blue(0, 70, 200);
    painter.setPen(QPen(blue, 4, Qt::SolidLine, Qt::RoundCap));
    painter.drawLine(10, 10, 10, 52);
    painter.drawLine(143, 10, 143, 52);
    painter.setPen(QPen(QColor(230, 40, 40), 3, Qt::SolidLine, Qt::RoundCap));
    painter.drawLine(24, 31, 129, 31);
    QPainterPath leftHead;
    leftHead.moveTo(20, 31);
    leftHead.lineTo(32, 24);
    leftHead.lineTo(32, 38);
    leftHead.closeSubpath();
    QPainterPath rightHead;
    rightHead.moveTo(133, 31);
    rightHead.lineTo(121, 24);
    rightHead.lineTo(121, 38);
    rightHead.closeSubpath();
    painter.fillPath(leftHead, QColor(230, 40, 40));
    painter.fillPath(rightHead, QColor(230, 40, 40));

    // Sound waves above the arrow: the beep.
    painter.setPen(QPen(blue, 2));
    // Radii 6, 10 and 14, centred midway between the lane lines; Qt counts sixteenths of a degree,
    // so each arc spans 30 to 150 degrees.
    for (int r = 6; r <= 14; r += 4)
        painter.drawArc(QRectF(76.5 - r, 16 - r, 2 * r, 2 * r), 30 * 16, 120 * 16);

    QFont font(QStringLiteral("DejaVu Sans"));
    // Pixels, not points, so the screen's resolution cannot swell the text beyond its 30-pixel
    // box.
    font.setPixelSize(20);
    font.setBold(true);
    painter.setFont(font);
    painter.setPen(blue);
    painter.drawText(QRect(0, 56, LogoWidth, 30), Qt::AlignCenter, QStringLiteral("BEEP TEST"));
}
