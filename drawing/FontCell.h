// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QFont>
#include <QLatin1StringView>
#include <QString>

// The face every font falls back to when its name matches no installed face.
// Naming it, rather than leaving the choice to the font matcher, keeps text the
// same pixel for pixel on every machine that has it (scripts/install-deps.sh
// installs it).
inline constexpr QLatin1StringView DefaultFontFace("DejaVu Sans");

// A font fitted to a character cell of a given height, and where its baseline
// lies in that cell.
struct FontCell {
    QFont font;
    // Rows of the cell, internal leading included.
    int height = 0;
    // Rows from the top of the cell to the baseline.
    int baseline = 0;
};

// A positive height is the whole character cell. Qt sizes fonts by whole pixels,
// and not every cell height is some pixel size's ascent + descent (DejaVu Sans
// skips 17 and 200), so the font is the largest whose own cell fits and the
// spare rows join the internal leading above the glyphs: the cell is exactly
// cellHeight rows unless even a 1-pixel font is taller. Zero or less gives the
// face at its default size with its own cell. Text is aliased, unkerned and fully
// hinted, so glyphs are pure colours and every character advances whole pixels.
FontCell fontCell(const QString& family, int cellHeight);

// The font alone, for widgets.
QFont fontForCellHeight(const QString& family, int cellHeight);
