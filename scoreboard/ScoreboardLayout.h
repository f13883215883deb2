// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QColor>
#include <QFont>
#include <QPointF>
#include <QRect>
#include <QSize>
#include <QString>

#include <array>
#include <cstddef>

struct ScoreboardState;

// Where the scoreboard's lines go and how large they are, worked out from the
// window's size alone, so the words stay readable from the far line however
// large the projector's picture is. Each line has an area of its own that only
// it paints in: a change to one line repaints that area and nothing else.
enum class ScoreboardSlot : std::size_t {
    Time,    // top left: m:ss into the test
    Paused,  // top right: PAUSED while paused
    Stage,   // "Stage 7", or the first word of the waiting or end text
    Shuttle, // "Shuttle 4 of 9", or the second
    Pupils,  // "12 of 25 running"
};
inline constexpr std::size_t ScoreboardSlots = 5;

// The smallest height of a capital letter on any line, as a part of the
// window's height: 10 % is read from 20 m.
inline constexpr double ScoreboardLeastCapital = 0.10;

struct ScoreboardLine {
    QString text; // empty: nothing drawn
    QFont font;
    QColor color;
    QPointF origin; // the text's baseline, left end
    QRect area;     // what this line may paint in
    bool operator==(const ScoreboardLine&) const = default;
};

struct ScoreboardLayout {
    QColor background;
    std::array<ScoreboardLine, ScoreboardSlots> lines;
    const ScoreboardLine& operator[](ScoreboardSlot slot) const {
        return lines[static_cast<std::size_t>(slot)];
    }
};

ScoreboardLayout layoutScoreboard(const ScoreboardState& state, QSize size);

// The pixel size of font at which its capitals are capitalPx high, made smaller
// where needed until every one of texts fits width. Sized from the font's own
// capital height, since the pixel size counts accents and descenders too.
QFont sizedFont(QFont font, double capitalPx, double width, const QStringList& texts);
