// SPDX-License-Identifier: GPL-3.0-or-later
#include "BannerText.h"
#include "Banners.h"
#include "FontCell.h"
#include "Pixels.h"

#include <gtest/gtest.h>

#include <QFontInfo>
#include <QFontMetrics>

#include <functional>

namespace {

// Neither the banners nor the picture use it, so it shows which pixels a drawing
// left alone.
constexpr TColor Untouched = 0x808080;

// Wide enough for "Stage 20" at its full height.
std::unique_ptr<Bitmap> blankBitmap() {
    auto bitmap = std::make_unique<Bitmap>(QSize(1280, 300));
    bitmap->image.fill(rgb(Untouched));
    // What start-up leaves as the fill colour, so white cells are the banner's own.
    bitmap->canvas.setBrushColor(clBlack);
    return bitmap;
}

// The area a drawing changed on a blank bitmap: its character cells.
QRect cellsOf(const std::function<void(Bitmap&)>& draw) {
    // Returns the bounding rectangle of the changed pixels. That equals the cells only because the
    // drawing paints them opaquely in colours other than the grey background; a pixel painted in
    // that grey would count as unchanged.
    auto bitmap = blankBitmap();
    const QImage before = bitmap->image;
    draw(*bitmap);
    return changedArea(before, bitmap->image);
}

// The expected place, height and glyph colour are written out here instead of being taken from the
// drawing code, so a change there shows up as a failure.
struct BannerCase {
    const char* name;
    std::function<void(Bitmap&)> draw;
    QPoint topLeft;
    int cellHeight;
    TColor glyphs;
};

TEST(Banners, PaintWhiteCellsOfTheirHeightAtTheirPlaceUnderGlyphsInTheirColour) {
    const BannerCase cases[] = {
        {"stage banner at start",
         [](Bitmap& b) { DrawStageBanner(b, 1, StartBannerFont); },
         {170, 30},
         200,
         clBlue},
        {"stage banner at a minute tick",
         [](Bitmap& b) { DrawStageBanner(b, 20, MinuteBannerFont); },
         {170, 30},
         200,
         clBlue},
        {"credit line", [](Bitmap& b) { DrawCreditLine(b); }, {5, 0}, 17, clBlue},
        {"STOP banner", [](Bitmap& b) { DrawStopBanner(b); }, {170, 30}, 200, clRed},
    };
    for (const BannerCase& c : cases) {
        SCOPED_TRACE(c.name);
        auto bitmap = blankBitmap();
        const QImage before = bitmap->image;
        c.draw(*bitmap);
        const QRect cells = changedArea(before, bitmap->image);

        ASSERT_FALSE(cells.isEmpty());
        EXPECT_EQ(cells.topLeft(), c.topLeft);
        EXPECT_EQ(cells.height(), c.cellHeight);
        // Counts the two permitted colours separately. Their sum must fill the rectangle, so a
        // single blended edge pixel or a gap of background breaks the equality below.
        const int white = countColor(bitmap->image, cells, clWhite);
        const int glyphs = countColor(bitmap->image, cells, c.glyphs);
        // Aliased and opaque: every pixel of the cells is one or the other.
        EXPECT_EQ(white + glyphs, cells.width() * cells.height());
        EXPECT_GT(glyphs, 0);
        // Background outweighs ink in these texts, so this catches glyph and cell colours that
        // have been swapped, which the sum alone would accept.
        EXPECT_GT(white, glyphs);
        // blankBitmap set the fill to black and the banner fills with white, so black here means
        // the drawing put the earlier colour back.
        EXPECT_EQ(bitmap->canvas.brushColor(), clBlack);
    }
}

TEST(Banners, StageBannerTextIsStageAndTheNumber) {
    for (const int stage : {1, 9, 10, 20}) {
        SCOPED_TRACE(stage);
        auto banner = blankBitmap();
        auto text = blankBitmap();
        DrawStageBanner(*banner, stage, MinuteBannerFont);
        // Draws the same text with the default face while the banner asks for MinuteBannerFont.
        // The images can match only because that face name resolves to the default one, which a
        // later test checks by itself.
        WriteBannerText(*text, "Stage " + QByteArray::number(stage), 170, 30, DefaultFontFace, 200,
                        clBlue, clWhite);
        EXPECT_EQ(banner->image, text->image);
    }
}

// Glyphs may reach past their cells ("T" does by a pixel each side), so a cell
// is measured along its top row, which lies above every glyph of "STOP!".
int cellWidth(const QByteArray& text) {
    auto bitmap = blankBitmap();
    WriteBannerText(*bitmap, text, 170, 30, MinuteBannerFont, 200, clRed, clWhite);
    // Row 30 is the top row of the cells, and the bitmap is grey elsewhere in it, so the number of
    // white pixels is the width in pixels.
    return countColor(bitmap->image, QRect(0, 30, bitmap->image.width(), 1), clWhite);
}

TEST(Banners, StopBannerCoversEightCellsTheLastThreeWhite) {
    // Five characters and three spaces. The spaces are part of the banner: they widen the white
    // area that covers what was drawn before.
    const QByteArray stop("STOP!   ");
    int cellWidths = 0;
    // Adds up the characters measured one by one. Equality with the whole string shows that the
    // cells simply follow one another, with no kerning or overlap between them.
    for (const char character : stop)
        cellWidths += cellWidth(QByteArray(1, character));
    EXPECT_EQ(cellWidth(stop), cellWidths);

    auto bitmap = blankBitmap();
    DrawStopBanner(*bitmap);
    const QRect cells = changedArea(blankBitmap()->image, bitmap->image);
    EXPECT_EQ(cells, QRect(170, 30, cellWidths, 200));
    const int word = cellWidth("STOP!");
    // The part right of the word. It must be white throughout, so no glyph may reach into the
    // trailing spaces.
    const QRect spaces(170 + word, 30, cellWidths - word, 200);
    EXPECT_EQ(spaces.width(), 3 * cellWidth(" "));
    EXPECT_EQ(countColor(bitmap->image, spaces, clWhite), spaces.width() * spaces.height());
}

struct OverdrawCase {
    const char* name;
    std::function<void(Bitmap&)> under;
    std::function<void(Bitmap&)> over;
};

TEST(Banners, ShorterBannerLeavesPixelsRightOfItsLastCellAsTheyWere) {
    const OverdrawCase cases[] = {
        {"Stage 1 over Stage 10, on a restart",
         [](Bitmap& b) { DrawStageBanner(b, 10, MinuteBannerFont); },
         [](Bitmap& b) { DrawStageBanner(b, 1, StartBannerFont); }},
        {"STOP over Stage 20", [](Bitmap& b) { DrawStageBanner(b, 20, MinuteBannerFont); },
         [](Bitmap& b) { DrawStopBanner(b); }},
        {"Stage 1 over STOP, on a restart", [](Bitmap& b) { DrawStopBanner(b); },
         [](Bitmap& b) { DrawStageBanner(b, 1, StartBannerFont); }},
    };
    for (const OverdrawCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Three pictures are compared: the earlier banner alone, the later one drawn on top of it,
        // and the later one alone on a blank bitmap.
        auto under = blankBitmap();
        c.under(*under);
        auto both = blankBitmap();
        c.under(*both);
        c.over(*both);
        auto over = blankBitmap();
        c.over(*over);

        const QRect cells = cellsOf(c.over);
        // QRect::right() is the last column inside, hence the + 1 and - 1. With cells from 170 and
        // 500 wide, right() is 669, so rest starts at 670 and is 1280 - 669 - 1 = 610 wide, ending
        // at the bitmap's edge.
        const QRect rest(cells.right() + 1, 0, under->image.width() - cells.right() - 1,
                         under->image.height());
        // The earlier banner reaches past the later one, or there is nothing to keep.
        ASSERT_GT(
            countPixels(under->image, rest, [](QRgb pixel) { return pixel != rgb(Untouched); }), 0);
        EXPECT_TRUE(sameIn(both->image, under->image, rest));
        // Inside its cells the later banner must look as if drawn on a blank bitmap, so nothing of
        // the earlier one shows through.
        EXPECT_TRUE(sameIn(both->image, over->image, cells));
    }
}

TEST(Banners, BothUnknownFaceNamesGiveTheDefaultFacePixelForPixel) {
    // The two heights the banners use: 17 for the credit line, 200 for the stage and STOP banners.
    const std::uint16_t heights[] = {17, 200};
    for (const std::uint16_t height : heights) {
        SCOPED_TRACE(height);
        auto start = blankBitmap();
        auto minute = blankBitmap();
        auto fallback = blankBitmap();
        WriteBannerText(*start, "Stage 12", 10, 10, StartBannerFont, height, clBlue, clWhite);
        WriteBannerText(*minute, "Stage 12", 10, 10, MinuteBannerFont, height, clBlue, clWhite);
        WriteBannerText(*fallback, "Stage 12", 10, 10, DefaultFontFace, height, clBlue, clWhite);
        EXPECT_EQ(start->image, minute->image);
        EXPECT_EQ(start->image, fallback->image);
        // QFontInfo reports the font actually chosen, whereas QFont::family() would only repeat
        // the name asked for.
        EXPECT_EQ(QFontInfo(fontCell(StartBannerFont, height).font).family(), DefaultFontFace);
    }
}

// The state before the call and the arguments of the call. The colours before must differ from the
// blue and white passed in wherever a case is to show that they are restored.
struct StateCase {
    const char* name;
    TColor brushBefore;
    TColor fontColorBefore;
    QByteArray text;
    QString fontName;
    std::uint16_t fontHeight;
};

TEST(WriteBannerText, RestoresFillAndTextColoursAndKeepsFaceAndHeight) {
    const StateCase cases[] = {
        {"banner after start-up", clBlack, clBlack, "Stage 3", "ffhhfh", 200},
        {"credit line after other colours", 0x123456, 0x654321, "Beep", "hgfdfa", 17},
        {"empty text draws nothing but still sets the face", clRed, clBlue, "", "hgfdfa", 17},
    };
    for (const StateCase& c : cases) {
        SCOPED_TRACE(c.name);
        auto bitmap = blankBitmap();
        bitmap->canvas.setBrushColor(c.brushBefore);
        bitmap->canvas.setFontColor(c.fontColorBefore);
        // A face and height that no case asks for, so finding the case's own values afterwards
        // proves that the call set them.
        bitmap->canvas.setFontName(QStringLiteral("Earlier Face"));
        bitmap->canvas.setFontHeight(40);
        const QImage before = bitmap->image;

        WriteBannerText(*bitmap, c.text, 5, 0, c.fontName, c.fontHeight, clBlue, clWhite);

        EXPECT_EQ(bitmap->canvas.brushColor(), c.brushBefore);
        EXPECT_EQ(bitmap->canvas.fontColor(), c.fontColorBefore);
        EXPECT_EQ(bitmap->canvas.fontName(), c.fontName);
        EXPECT_EQ(bitmap->canvas.fontHeight(), c.fontHeight);
        // Works both ways: the picture must change when there is text and stay identical when
        // there is none.
        EXPECT_EQ(bitmap->image == before, c.text.isEmpty());
    }
}

// Qt sizes fonts by pixel size, and DejaVu Sans has no size whose own cell is 17
// or 200 rows; the drawn cell must still be exactly the height asked for.
TEST(FontCell, CellIsTheHeightAskedForWithTheLargestFontThatFits) {
    // Runs through every height from 8 to 240, not just the two in use, because rounding between
    // pixel size and metrics differs from one size to the next.
    for (int height = 8; height <= 240; ++height) {
        SCOPED_TRACE(height);
        const FontCell cell = fontCell(StartBannerFont, height);
        const QFontMetrics metrics(cell.font);
        EXPECT_EQ(cell.height, height);
        EXPECT_LE(metrics.height(), height);
        // The baseline is counted from the top of the cell and leaves exactly the descent below
        // it: a cell of 17 with a descent of 4 has its baseline at 13. Rows the font doesn't fill
        // therefore end up above the glyphs.
        EXPECT_EQ(cell.baseline, height - metrics.descent());
        QFont larger = cell.font;
        larger.setPixelSize(cell.font.pixelSize() + 1);
        // One pixel size more is already too tall, which together with the check that this one
        // fits makes it the largest.
        EXPECT_GT(QFontMetrics(larger).height(), height);
    }
}

} // namespace
