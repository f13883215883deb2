// SPDX-License-Identifier: GPL-3.0-or-later
#include "BannerText.h"

void WriteBannerText(Bitmap& bitmap, const QByteArray& Text, std::int32_t X, std::int32_t Y,
                     const QString& FontName, std::uint16_t FontHeight, TColor FontColor,
                     TColor BrushColor) {
    Canvas& canvas = bitmap.canvas;
    // Not restored if drawing throws: the error goes to the handler as it is.
    const TColor oldBrushColor = canvas.brushColor();
    const TColor oldFontColor = canvas.fontColor();
    canvas.setFontName(FontName);
    canvas.setFontHeight(FontHeight);
    canvas.setFontColor(FontColor);
    canvas.setBrushColor(BrushColor);
    canvas.textOut(X, Y, Text);
    canvas.setBrushColor(oldBrushColor);
    canvas.setFontColor(oldFontColor);
}
