// SPDX-License-Identifier: GPL-3.0-or-later
#include "FontCell.h"

#include <QFontMetrics>
#include <QStringList>

namespace {

QFont baseFont(const QString& family) {
    // The font keeps the name it was asked for; the matcher takes the default
    // face next when that name is not installed.
    QFont font;
    font.setFamilies({family, QString(DefaultFontFace)});
    font.setStyleStrategy(QFont::NoAntialias);
    font.setHintingPreference(QFont::PreferFullHinting);
    font.setKerning(false);
    return font;
}

int cellOf(QFont font, int pixelSize) {
    font.setPixelSize(pixelSize);
    return QFontMetrics(font).height();
}

} // namespace

FontCell fontCell(const QString& family, int cellHeight) {
    QFont font = baseFont(family);
    if (cellHeight > 0) {
        // The cell grows with the pixel size; find the largest size that fits.
        int low = 1;
        int high = cellHeight;
        while (low < high) {
            const int mid = (low + high + 1) / 2;
            if (cellOf(font, mid) <= cellHeight)
                low = mid;
            else
                high = mid - 1;
        }
        font.setPixelSize(low);
    }
    const QFontMetrics metrics(font);
    const int spare = cellHeight > metrics.height() ? cellHeight - metrics.height() : 0;
    return {font, metrics.height() + spare, metrics.ascent() + spare};
}

QFont fontForCellHeight(const QString& family, int cellHeight) {
    return fontCell(family, cellHeight).font;
}
