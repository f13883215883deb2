// SPDX-License-Identifier: GPL-3.0-or-later
#include "Canvas.h"

#include <gtest/gtest.h>

#include <QImage>
#include <QPoint>
#include <QRect>

#include <optional>
#include <vector>

namespace {

constexpr QRgb Under = qRgb(0x20, 0x40, 0x60);
constexpr QRgb Ink = qRgb(0xff, 0xff, 0xff);

// A 3 × 2 stamp: opaque white at the corners of its top row and in the middle
// of its bottom row, transparent elsewhere.
QImage cornersAndMiddle() {
    QImage stamp(3, 2, QImage::Format_ARGB32_Premultiplied);
    stamp.fill(Qt::transparent);
    for (const QPoint p : {QPoint(0, 0), QPoint(2, 0), QPoint(1, 1)})
        stamp.setPixel(p, Ink);
    return stamp;
}

// Opaque pixels replace the picture, transparent ones leave it, whatever is cut
// off at the picture's edges; the canvas hears of the stamp's area inside the
// picture, once per stamp or once for a batch.
TEST(CanvasStamp, OpaquePixelsReplaceThePictureTransparentOnesLeaveIt) {
    struct Row {
        const char* what;
        QPoint at;
        QRect heard;
    };
    const Row rows[] = {
        {"inside", {2, 1}, {2, 1, 3, 2}},
        {"cut off at the top left", {-1, -1}, {0, 0, 2, 1}},
        {"cut off at the bottom right", {5, 4}, {5, 4, 1, 1}},
        {"wholly outside", {6, 5}, {}},
    };
    const QImage stamp = cornersAndMiddle();
    for (const bool batched : {false, true}) {
        for (const Row& row : rows) {
            SCOPED_TRACE(testing::Message() << row.what << (batched ? ", batched" : ""));
            QImage picture(6, 5, QImage::Format_RGB32);
            picture.fill(Under);
            Canvas canvas(&picture);
            std::vector<QRect> heard;
            canvas.changed = [&heard](const QRect& area) { heard.push_back(area); };
            {
                std::optional<Canvas::Batch> batch;
                if (batched)
                    batch.emplace(canvas);
                canvas.stamp(row.at.x(), row.at.y(), stamp);
                if (batched) {
                    EXPECT_TRUE(heard.empty()) << "heard before the batch ends";
                }
            }
            std::erase_if(heard, [](const QRect& area) { return area.isEmpty(); });
            EXPECT_EQ(heard,
                      row.heard.isEmpty() ? std::vector<QRect>{} : std::vector<QRect>{row.heard});
            for (int y = 0; y < picture.height(); ++y)
                for (int x = 0; x < picture.width(); ++x) {
                    const QPoint inStamp = QPoint(x, y) - row.at;
                    const bool inked =
                        stamp.rect().contains(inStamp) && qAlpha(stamp.pixel(inStamp)) == 0xff;
                    EXPECT_EQ(picture.pixel(x, y), inked ? Ink : Under) << x << "," << y;
                }
        }
    }
}

} // namespace
