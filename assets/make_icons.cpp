// SPDX-License-Identifier: GPL-3.0-or-later
// Draws the programs' icons, a square SVG and PNGs of the sizes a desktop's icon
// theme looks for: Beep Test's from the logo's own drawing code, and with
// --results the results program's, the same lane lines around a class's tiles.
#include "Logo.h"

#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QSvgGenerator>

#include <cstdio>

namespace {

// The logo in the middle of a white square with rounded corners, one unit
// being one pixel of the 153-pixel logo.
constexpr int Side = LogoWidth + 16;

void paintIcon(QPainter& painter) {
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(Qt::white);
    painter.drawRoundedRect(QRectF(0, 0, Side, Side), 16, 16);
    painter.translate((Side - LogoWidth) / 2.0, (Side - LogoHeight) / 2.0);
    paintLogo(painter);
}

// The results program: the logo's lane lines, and between them four pupils'
// tiles as its window shows them, running, warned, out and running.
void paintResultsIcon(QPainter& painter) {
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(Qt::white);
    painter.drawRoundedRect(QRectF(0, 0, Side, Side), 16, 16);
    const QColor blue(0, 70, 200);
    painter.setPen(QPen(blue, 6, Qt::SolidLine, Qt::RoundCap));
    painter.drawLine(QPointF(18, 20), QPointF(18, 149));
    painter.drawLine(QPointF(151, 20), QPointF(151, 149));
    const QColor running(170, 200, 255);
    const QColor warned(255, 192, 0);
    const QColor out(230, 40, 40);
    const QColor tiles[] = {running, warned, out, running};
    for (int i = 0; i < 4; ++i) {
        const QRectF tile(34 + (i % 2) * 54, 30 + (i / 2) * 57, 47, 50);
        painter.setPen(QPen(blue, 3));
        painter.setBrush(tiles[i]);
        painter.drawRoundedRect(tile, 8, 8);
    }
}

} // namespace

int main(int argc, char* argv[]) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: make_icons FOLDER NAME [--results] [SIZE...]\n");
        return 2;
    }
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication application(argc, argv);
    const QString folder = QString::fromLocal8Bit(argv[1]);
    const QString name = QString::fromLocal8Bit(argv[2]);
    int firstSize = 3;
    void (*paint)(QPainter&) = paintIcon;
    QString title = QStringLiteral("Beep Test");
    if (argc > 3 && qstrcmp(argv[3], "--results") == 0) {
        paint = paintResultsIcon;
        title = QStringLiteral("Beep Test Results");
        firstSize = 4;
    }

    QSvgGenerator svg;
    svg.setFileName(folder + QStringLiteral("/%1.svg").arg(name));
    svg.setSize(QSize(Side, Side));
    svg.setViewBox(QRect(0, 0, Side, Side));
    svg.setTitle(title);
    {
        QPainter painter(&svg);
        paint(painter);
    }

    for (int i = firstSize; i < argc; ++i) {
        const int size = QString::fromLocal8Bit(argv[i]).toInt();
        QImage image(size, size, QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::transparent);
        QPainter painter(&image);
        painter.scale(double(size) / Side, double(size) / Side);
        paint(painter);
        painter.end();
        const QString path = folder + QStringLiteral("/%1-%2.png").arg(name).arg(size);
        if (!image.save(path)) {
            std::fprintf(stderr, "make_icons: cannot write %s\n", qPrintable(path));
            return 1;
        }
    }
    return 0;
}
