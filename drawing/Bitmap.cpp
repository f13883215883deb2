// SPDX-License-Identifier: GPL-3.0-or-later
#include "Bitmap.h"

// Relies on image being declared before canvas. The pixels are undefined until something fills
// them, which CreateOffscreenBitmap does.
Bitmap::Bitmap(QSize size) : image(size, QImage::Format_RGB32), canvas(&image) {}

void ClearBitmap(Bitmap& bitmap) {
    bitmap.canvas.setBrushColor(clBlack);
    bitmap.canvas.fillRect(0, 0, bitmap.image.width(), bitmap.image.height());
}

std::unique_ptr<Bitmap> CreateOffscreenBitmap(QSize windowOuterSize) {
    auto bitmap = std::make_unique<Bitmap>(windowOuterSize);
    ClearBitmap(*bitmap);
    return bitmap;
}

void PaintCornerSquare(Canvas& surface) {
    surface.setBrushColor(clBlack);
    surface.fillRect(0, 0, 100, 100);
}

void FillOffscreenWhite(Bitmap& bitmap) {
    bitmap.canvas.setBrushColor(clWhite);
    // fillRect already excludes right and bottom, so at width 640 this fills columns 0 to 638 and
    // leaves 639.
    bitmap.canvas.fillRect(0, 0, bitmap.image.width() - 1, bitmap.image.height() - 1);
}

void CopyOffscreenBitmap(const Bitmap& bitmap, Canvas& surface) {
    surface.draw(0, 0, bitmap.image);
}

void FreeOffscreenBitmap(std::unique_ptr<Bitmap>& bitmap) {
    // Leaves the caller's pointer null, so a second call does nothing.
    bitmap.reset();
}
