// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "Canvas.h"

#include <QImage>
#include <QSize>

#include <memory>

// An image together with the drawing state it keeps between drawings. The canvas
// points at the image, so a bitmap stays where it was made: hold it by pointer.
struct Bitmap {
    explicit Bitmap(QSize size);
    Bitmap(const Bitmap&) = delete;
    Bitmap& operator=(const Bitmap&) = delete;

    QImage image;
    Canvas canvas;
};

// Every pixel black; the fill colour stays black.
void ClearBitmap(Bitmap& bitmap);

// The off-screen picture at the main window's outer size, frame included, all
// black. It is never resized.
std::unique_ptr<Bitmap> CreateOffscreenBitmap(QSize windowOuterSize);

// The black 100 x 100 square in the drawing surface's top-left corner.
void PaintCornerSquare(Canvas& surface);

// White everywhere but the last column and the last row, which keep their black.
void FillOffscreenWhite(Bitmap& bitmap);

// The picture's (0, 0) on the surface's (0, 0), pixel for pixel. The surface
// clips it to its own size, and where the picture is smaller the rest of the
// surface keeps what it showed.
void CopyOffscreenBitmap(const Bitmap& bitmap, Canvas& surface);

// Destroys the picture, if there is one.
void FreeOffscreenBitmap(std::unique_ptr<Bitmap>& bitmap);
