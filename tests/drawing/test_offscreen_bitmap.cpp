// SPDX-License-Identifier: GPL-3.0-or-later
#include "Bitmap.h"
#include "Pixels.h"

#include <gtest/gtest.h>

#include <QImage>

namespace {

constexpr QSize Surface(1009, 561);
// Neither the picture nor the banners use it, so it shows what the surface kept.
constexpr TColor Earlier = 0x808080;

// Coordinates start at 0, so the last column of a picture 975 wide is x = 974.
bool isLastColumnOrRow(QSize size, int x, int y) {
    return x == size.width() - 1 || y == size.height() - 1;
}

std::unique_ptr<Bitmap> startUpPicture(QSize size) {
    auto picture = CreateOffscreenBitmap(size);
    FillOffscreenWhite(*picture);
    return picture;
}

TEST(OffscreenBitmap, IsBlackWhenCreatedThenWhiteButItsLastColumnAndRow) {
    // In the 1 x 1 picture the only pixel is both last column and last row, so it has to stay
    // black after the white fill.
    for (const QSize size : {QSize(975, 544), QSize(1009, 561), QSize(1920, 1080), QSize(1, 1)}) {
        SCOPED_TRACE(testing::Message() << size.width() << " x " << size.height());
        auto picture = CreateOffscreenBitmap(size);
        ASSERT_EQ(picture->image.size(), size);
        EXPECT_EQ(countColor(picture->image, picture->image.rect(), clBlack),
                  size.width() * size.height());
        EXPECT_EQ(picture->canvas.brushColor(), clBlack);

        FillOffscreenWhite(*picture);
        int wrong = 0;
        for (int y = 0; y < size.height(); ++y) {
            for (int x = 0; x < size.width(); ++x) {
                const TColor want = isLastColumnOrRow(size, x, y) ? clBlack : clWhite;
                // Wrong pixels are counted and checked once, since an expectation per pixel could
                // print some two million failures at 1920 x 1080.
                wrong += picture->image.pixel(x, y) == rgb(want) ? 0 : 1;
            }
        }
        EXPECT_EQ(wrong, 0);
    }
}

TEST(OffscreenBitmap, ClearBitmapBlackensEveryPixelAndLeavesTheFillBlack) {
    Bitmap bitmap(QSize(16, 16));
    bitmap.canvas.setBrushColor(clRed);
    bitmap.canvas.fillRect(0, 0, 16, 16);
    ClearBitmap(bitmap);
    EXPECT_EQ(countColor(bitmap.image, bitmap.image.rect(), clBlack), 16 * 16);
    EXPECT_EQ(bitmap.canvas.brushColor(), clBlack);
}

TEST(OffscreenBitmap, CornerSquareIsBlackAndExcludesColumnAndRow100) {
    QImage image(Surface, QImage::Format_RGB32);
    image.fill(rgb(clWhite));
    Canvas surface(&image);
    PaintCornerSquare(surface);
    // The same count over the whole image and over the square means that every black pixel lies
    // inside it and none at x or y = 100.
    EXPECT_EQ(countColor(image, image.rect(), clBlack), 100 * 100);
    EXPECT_EQ(countColor(image, QRect(0, 0, 100, 100), clBlack), 100 * 100);
}

struct CopyCase {
    const char* name;
    QSize picture;
    // Black pixels of the picture's last column and row that land on the surface.
    int blackOnSurface;
};

TEST(OffscreenBitmap, CopyPutsThePictureAtTheOriginClippedAndKeepsTheRest) {
    const CopyCase cases[] = {
        {"design size, smaller than the surface", {975, 544}, 975 + 544 - 1},
        {"exactly the surface", {1009, 561}, 1009 + 561 - 1},
        {"one larger each way", {1010, 562}, 0},
        {"maximised window", {1920, 1080}, 0},
        {"wider but lower", {1920, 300}, 1009},
    };
    for (const CopyCase& c : cases) {
        SCOPED_TRACE(c.name);
        auto picture = startUpPicture(c.picture);
        // A mark in the corner, so a copy off by a pixel shows even where the
        // black edges lie outside the surface.
        picture->canvas.setBrushColor(clBlue);
        // fillRect takes two corners and leaves out the right column and bottom row, so this marks
        // 3 x 2 pixels, far enough from the black edges not to alter their count.
        picture->canvas.fillRect(0, 0, 3, 2);

        QImage image(Surface, QImage::Format_RGB32);
        image.fill(rgb(Earlier));
        Canvas surface(&image);
        CopyOffscreenBitmap(*picture, surface);

        int wrong = 0;
        for (int y = 0; y < Surface.height(); ++y) {
            for (int x = 0; x < Surface.width(); ++x) {
                // The picture sits at the origin, so one comparison per axis decides; the loops
                // already keep to the surface, which takes care of clipping.
                const bool covered = x < c.picture.width() && y < c.picture.height();
                const QRgb want = covered ? picture->image.pixel(x, y) : rgb(Earlier);
                wrong += image.pixel(x, y) == want ? 0 : 1;
            }
        }
        EXPECT_EQ(wrong, 0);
        EXPECT_EQ(countColor(image, image.rect(), clBlack), c.blackOnSurface);
        EXPECT_EQ(countColor(image, image.rect(), clBlue), 3 * 2);
        EXPECT_EQ(image.pixel(0, 0), rgb(clBlue));
    }
}

TEST(OffscreenBitmap, CopyReplacesWhatWasDrawnOnTheSurfaceInsideThePicture) {
    auto picture = startUpPicture({975, 544});
    QImage image(Surface, QImage::Format_RGB32);
    image.fill(rgb(clWhite));
    Canvas surface(&image);
    PaintCornerSquare(surface);
    surface.setBrushColor(clRed);
    // Covers x 960 to 999 and y 530 to 559, which is 40 x 30 = 1200 pixels. The picture overlaps x
    // 960 to 974 and y 530 to 543, or 15 x 14 = 210, leaving 990 red.
    surface.fillRect(960, 530, 1000, 560);

    CopyOffscreenBitmap(*picture, surface);

    EXPECT_EQ(countColor(image, QRect(0, 0, 100, 100), clWhite), 100 * 100);
    // The red block straddles the picture's corner: only the part outside stays.
    EXPECT_EQ(countColor(image, image.rect(), clRed), 40 * 30 - 15 * 14);
    // The picture's last pixel, then its neighbours to the right and below: a copy one pixel too
    // large or too small would change one of the three.
    EXPECT_EQ(image.pixel(974, 543), rgb(clBlack));
    EXPECT_EQ(image.pixel(975, 543), rgb(clRed));
    EXPECT_EQ(image.pixel(974, 544), rgb(clRed));
}

} // namespace
