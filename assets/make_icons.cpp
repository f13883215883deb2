// SPDX-License-Identifier: GPL-3.0-or-later
// Draws the program's icons from the logo's own drawing code: a square SVG and
// PNGs of the sizes a desktop's icon theme looks for.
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

} // namespace

int main(int argc, char* argv[]) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: make_icons FOLDER NAME [SIZE...]\n");
        return 2;
    }
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication application(argc, argv);
    const QString folder = QString::fromLocal8Bit(argv[1]);
    const QString name = QString::fromLocal8Bit(argv[2]);

    QSvgGenerator svg;
    svg.setFileName(folder + QStringLiteral("/%1.svg").arg(name));
    svg.setSize(QSize(Side, Side));
    svg.setViewBox(QRect(0, 0, Side, Side));
    svg.setTitle(QStringLiteral("Beep Test"));
    {
        QPainter painter(&svg);
        paintIcon(painter);
    }

    for (int i = 3; i < argc; ++i) {
        const int size = QString::fromLocal8Bit(argv[i]).toInt();
        QImage image(size, size, QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::transparent);
        QPainter painter(&image);
        painter.scale(double(size) / Side, double(size) / Side);
        paintIcon(painter);
        painter.end();
        const QString path = folder + QStringLiteral("/%1-%2.png").arg(name).arg(size);
        if (!image.save(path)) {
            std::fprintf(stderr, "make_icons: cannot write %s\n", qPrintable(path));
            return 1;
        }
    }
    return 0;
}
