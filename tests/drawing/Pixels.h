// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "Colors.h"

#include <QImage>
#include <QRect>
#include <QRgb>

#include <functional>

// Small pixel helpers for tests on RGB32 images.

inline QRgb rgb(TColor color) {
    return toQColor(color).rgb();
}

inline int countPixels(const QImage& image, const QRect& area,
                       const std::function<bool(QRgb)>& matches) {
    const QRect clipped = area.intersected(image.rect());
    int count = 0;
    for (int y = clipped.top(); y <= clipped.bottom(); ++y) {
        const auto* line = reinterpret_cast<const QRgb*>(image.constScanLine(y));
        for (int x = clipped.left(); x <= clipped.right(); ++x)
            count += matches(line[x]) ? 1 : 0;
    }
    return count;
}

inline int countColor(const QImage& image, const QRect& area, TColor color) {
    return countPixels(image, area, [want = rgb(color)](QRgb pixel) { return pixel == want; });
}

// The smallest rectangle holding every pixel that differs between two images
// of one size; empty when they are equal.
inline QRect changedArea(const QImage& before, const QImage& after) {
    QRect area;
    for (int y = 0; y < after.height(); ++y) {
        const auto* was = reinterpret_cast<const QRgb*>(before.constScanLine(y));
        const auto* is = reinterpret_cast<const QRgb*>(after.constScanLine(y));
        for (int x = 0; x < after.width(); ++x) {
            if (was[x] != is[x])
                area |= QRect(x, y, 1, 1);
        }
    }
    return area;
}

inline bool sameIn(const QImage& a, const QImage& b, const QRect& area) {
    return a.copy(area) == b.copy(area);
}
