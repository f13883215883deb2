// SPDX-License-Identifier: GPL-3.0-or-later
#include "ScoreboardLayout.h"

#include "ScoreboardState.h"
#include "ScoreboardText.h"

#include <QFontMetricsF>
#include <QStringList>

#include <algorithm>
#include <cmath>

namespace {

// Light on black: a projector's black is grey at best, so the letters carry
// the contrast; each colour is still at least 55 % lighter than the background
// when printed in grey.
const QColor Background(0, 0, 0);
const QColor MainColor(255, 255, 255);
const QColor WaitingColor(215, 215, 215);
const QColor PupilsColor(150, 210, 255);
const QColor PausedColor(255, 192, 0);
const QColor StopColor(255, 100, 100);

enum class Align { Left, Centre, Right };

// One line's place, as parts of the window's height (vertical) and width
// (horizontal). The sizes are for the widest text the line ever holds, so the
// letters keep their size through a whole test.
struct Place {
    double top, bottom; // the line's area, of the height
    double left, right; // and of the width
    double capital;     // the capital height wanted, of the height
    double baseline;    // of the height
    bool bold;
    Align align;
    const char* widest; // the widest text the size must fit
};

// Top band: the time and PAUSED; then the stage, the shuttle, the pupils. Each
// baseline leaves room below for descenders (the g of "Stage").
constexpr std::array<Place, ScoreboardSlots> Places{{
    {0.00, 0.22, 0.00, 0.40, 0.11, 0.16, true, Align::Left, "88:88"},
    {0.00, 0.22, 0.40, 1.00, 0.11, 0.16, true, Align::Right, "PAUSED"},
    {0.22, 0.50, 0.00, 1.00, 0.17, 0.42, true, Align::Centre, "Stage 88"},
    {0.50, 0.74, 0.00, 1.00, 0.13, 0.66, true, Align::Centre, "Shuttle 88 of 88"},
    {0.74, 1.00, 0.00, 1.00, 0.11, 0.90, false, Align::Centre, "88 of 88 finished"},
}};

// The side margin, as a part of the width.
constexpr double Margin = 0.03;

QFont baseFont(bool bold) {
    QFont font(QStringLiteral("DejaVu Sans"));
    font.setStyleHint(QFont::SansSerif);
    font.setBold(bold);
    return font;
}

ScoreboardLine placeLine(const Place& place, const QString& text, const QColor& color, QSize size) {
    const double w = size.width();
    const double h = size.height();
    const double margin = Margin * w;
    ScoreboardLine line;
    line.text = text;
    line.color = color;
    // Whole pixels, rounded the same way on both sides of a border, so that
    // neighbouring areas never share a row or a column.
    const auto px = [](double part, double whole) {
        return static_cast<int>(std::lround(part * whole));
    };
    line.area = QRect(QPoint(px(place.left, w), px(place.top, h)),
                      QPoint(px(place.right, w) - 1, px(place.bottom, h) - 1));
    const double left = std::max(place.left * w, margin);
    const double right = std::min(place.right * w, w - margin);
    QStringList texts{QString::fromLatin1(place.widest)};
    if (!text.isEmpty())
        texts << text;
    line.font = sizedFont(baseFont(place.bold), place.capital * h, right - left, texts);
    const double advance = QFontMetricsF(line.font).horizontalAdvance(text);
    double x = left;
    if (place.align == Align::Centre)
        x = (left + right - advance) / 2;
    else if (place.align == Align::Right)
        x = right - advance;
    line.origin = QPointF(std::round(x), std::round(place.baseline * h));
    return line;
}

} // namespace

QFont sizedFont(QFont font, double capitalPx, double width, const QStringList& texts) {
    constexpr int Reference = 1000;
    font.setPixelSize(Reference);
    const double capitalPerPixel = QFontMetricsF(font).capHeight() / Reference;
    int pixels = std::max(1, static_cast<int>(std::ceil(capitalPx / capitalPerPixel)));
    // Advances do not scale exactly with the size (hinting), so measure again.
    for (;;) {
        font.setPixelSize(pixels);
        const QFontMetricsF metrics(font);
        double widest = 0;
        for (const QString& text : texts)
            widest = std::max(widest, metrics.horizontalAdvance(text));
        if (widest <= width || pixels == 1)
            return font;
        pixels = std::max(1, std::min(pixels - 1, static_cast<int>(pixels * width / widest)));
    }
}

ScoreboardLayout layoutScoreboard(const ScoreboardState& state, QSize size) {
    ScoreboardLayout layout;
    layout.background = Background;
    const bool testShown = state.phase != SessionPhase::Waiting;
    const bool over = state.phase == SessionPhase::Stopped || state.phase == SessionPhase::Ended;
    const Headline words = headline(state);
    const QColor headColor = state.phase == SessionPhase::Waiting ? WaitingColor
                             : over                               ? StopColor
                                                                  : MainColor;
    const auto at = [&](ScoreboardSlot slot) -> ScoreboardLine& {
        return layout.lines[static_cast<std::size_t>(slot)];
    };
    const auto place = [](ScoreboardSlot slot) { return Places[static_cast<std::size_t>(slot)]; };
    at(ScoreboardSlot::Time) =
        placeLine(place(ScoreboardSlot::Time),
                  testShown ? timeIntoTest(state.secondsIntoTest) : QString(), MainColor, size);
    at(ScoreboardSlot::Paused) =
        placeLine(place(ScoreboardSlot::Paused), statusWord(state.phase), PausedColor, size);
    at(ScoreboardSlot::Stage) =
        placeLine(place(ScoreboardSlot::Stage), words.first, headColor, size);
    at(ScoreboardSlot::Shuttle) =
        placeLine(place(ScoreboardSlot::Shuttle), words.second, over ? MainColor : headColor, size);
    at(ScoreboardSlot::Pupils) =
        placeLine(place(ScoreboardSlot::Pupils), pupilsLine(state), PupilsColor, size);
    return layout;
}
