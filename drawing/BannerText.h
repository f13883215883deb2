// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "Bitmap.h"
#include "Colors.h"

#include <QByteArray>
#include <QString>

#include <cstdint>

// Draws Text opaque and in one piece, the top-left corner of its first character
// cell at (X, Y): cells in BrushColor, glyphs in FontColor. FontHeight is the
// height of the whole cell. The bitmap's fill and text colours are put back
// afterwards; its face and height stay as set here. Empty text draws nothing.
void WriteBannerText(Bitmap& bitmap, const QByteArray& Text, std::int32_t X, std::int32_t Y,
                     const QString& FontName, std::uint16_t FontHeight, TColor FontColor,
                     TColor BrushColor);
