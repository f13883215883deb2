// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "Scoreboard.h"

#include <QImage>
#include <QRect>
#include <QRgb>

#include <algorithm>
#include <cstdlib>

// Reading the scoreboard's picture back: where it has ink and how tall its
// letters came out, in grey as a print would show it.

// A pixel is ink when its grey is at least half of the way from the
// background's to full contrast: half-covered edge pixels of the letters count.
inline bool isInk(QRgb pixel, QRgb background) {
    return std::abs(qGray(pixel) - qGray(background)) >= 64;
}

inline bool columnHasInk(const QImage& image, const QRect& area, int x, QRgb background) {
    for (int y = area.top(); y <= area.bottom(); ++y)
        if (isInk(image.pixel(x, y), background))
            return true;
    return false;
}

inline bool hasInk(const QImage& image, const QRect& area, QRgb background) {
    const QRect clipped = area.intersected(image.rect());
    for (int x = clipped.left(); x <= clipped.right(); ++x)
        if (columnHasInk(image, clipped, x, background))
            return true;
    return false;
}

// The height of the first letter drawn in area: the rows that hold ink in the
// columns from the first inked column to the first blank one after it. For a
// line that starts with a capital or a digit, that is its capital height (with
// the overshoot of a round letter, a pixel or two).
inline int firstLetterHeight(const QImage& image, const QRect& area, QRgb background) {
    const QRect clipped = area.intersected(image.rect());
    int x = clipped.left();
    while (x <= clipped.right() && !columnHasInk(image, clipped, x, background))
        ++x;
    int top = clipped.bottom() + 1;
    int bottom = clipped.top() - 1;
    for (; x <= clipped.right() && columnHasInk(image, clipped, x, background); ++x) {
        for (int y = clipped.top(); y <= clipped.bottom(); ++y) {
            if (isInk(image.pixel(x, y), background)) {
                top = std::min(top, y);
                bottom = std::max(bottom, y);
            }
        }
    }
    return std::max(0, bottom - top + 1);
}

// The largest difference in grey between any pixel of area and the background.
inline int greyContrast(const QImage& image, const QRect& area, QRgb background) {
    const QRect clipped = area.intersected(image.rect());
    int most = 0;
    for (int y = clipped.top(); y <= clipped.bottom(); ++y)
        for (int x = clipped.left(); x <= clipped.right(); ++x)
            most = std::max(most, std::abs(qGray(image.pixel(x, y)) - qGray(background)));
    return most;
}

// The scoreboard at a size, in a state, as it paints itself.
inline QImage renderScoreboard(const ScoreboardState& state, QSize size) {
    Scoreboard board;
    board.resize(size);
    board.setState(state);
    return board.grab().toImage().convertToFormat(QImage::Format_RGB32);
}
