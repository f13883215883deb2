#include "FontCell.h"

#include <QFontMetrics>

QFont fontForCellHeight(const QString& family, int cellHeight) {
    QFont font(family);
    font.setStyleStrategy(QFont::NoAntialias);
    if (cellHeight <= 0)
        return font;
    // Cell height grows monotonically with pixel size; take the largest pixel
    // size whose cell still fits.
    int low = 1;
    int high = cellHeight;
    while (low < high) {
        const int mid = (low + high + 1) / 2;
        font.setPixelSize(mid);
        if (QFontMetrics(font).height() <= cellHeight)
            low = mid;
        else
            high = mid - 1;
    }
    font.setPixelSize(low);
    return font;
}
