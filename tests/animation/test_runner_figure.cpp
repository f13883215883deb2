// SPDX-License-Identifier: GPL-3.0-or-later
#include "BeepTestState.h"
#include "Canvas.h"
#include "RunnerFigure.h"
#include "StageInterval.h"

#include <gtest/gtest.h>

#include <QImage>
#include <QPoint>
#include <QRect>

#include <array>
#include <cstddef>
#include <cstring>
#include <optional>
#include <vector>

namespace {

constexpr int Width = 1009;
constexpr int Height = 561;
constexpr int Hip = 300;
constexpr int Stage = 1; // 9.0 s shuttles
constexpr float Shuttle = 9.0f;
constexpr int StartLane = 100;
constexpr int FarLane = 900;
constexpr float LaneGap = FarLane - StartLane;

using Routine = void (RunnerFigure::*)();
constexpr std::array<Routine, 4> Draw{&RunnerFigure::DrawRunner1, &RunnerFigure::DrawRunner2,
                                      &RunnerFigure::DrawRunner3, &RunnerFigure::DrawRunner4};
constexpr std::array<Routine, 4> Rubout{&RunnerFigure::RuboutRunner1, &RunnerFigure::RuboutRunner2,
                                        &RunnerFigure::RuboutRunner3, &RunnerFigure::RuboutRunner4};

// The picture behind the runner: white, with the two lane lines.
QImage laneBackground() {
    QImage image(Width, Height, QImage::Format_RGB32);
    image.fill(Qt::white);
    Canvas canvas(&image);
    canvas.setPenColor(clBlack);
    canvas.setPenWidth(2);
    canvas.moveTo(100, 250);
    canvas.lineTo(100, 350);
    canvas.moveTo(900, 250);
    canvas.lineTo(900, 350);
    return image;
}

std::vector<QPoint> differences(const QImage& a, const QImage& b) {
    std::vector<QPoint> points;
    for (int y = 0; y < Height; ++y) {
        const auto* rowA = reinterpret_cast<const QRgb*>(a.constScanLine(y));
        const auto* rowB = reinterpret_cast<const QRgb*>(b.constScanLine(y));
        for (int x = 0; x < Width; ++x)
            if (rowA[x] != rowB[x])
                points.emplace_back(x, y);
    }
    return points;
}

bool isBlack(const QImage& image, int x, int y) {
    return image.pixel(x, y) == qRgb(0, 0, 0);
}

struct RunnerFigureTest : ::testing::Test {
    RunnerFigureTest() {
        stageInterval.fill();
        state.Stage = Stage;
        state.RunnerY = Hip;
        state.RunnerDirection = 1;
        state.RunnerPose = 1;
    }

    void place(float elapsed, int direction) {
        state.ShuttleElapsed = elapsed;
        state.RunnerDirection = direction;
    }
    void draw(int pose) { (figure.*Draw[static_cast<std::size_t>(pose - 1)])(); }
    void rubout(int pose) { (figure.*Rubout[static_cast<std::size_t>(pose - 1)])(); }

    const QImage background = laneBackground();
    QImage surface = background;
    Canvas canvas{&surface};
    BeepTestState state;
    StageIntervalTable stageInterval;
    RunnerFigure figure{canvas, state, stageInterval};
};

// Every pose in both directions, at the lines, between them and past the far
// line: a rub-out leaves only the lane-line pixels it cut into, a second rub-out
// in the other direction (the first frame after a shuttle tick) cuts only lane
// lines too, and the next pose drawn puts the lane lines back.
TEST_F(RunnerFigureTest, RuboutRestoresTheBackground) {
    struct Position {
        float elapsed;
        int xForward;  // direction +1
        int xBackward; // direction -1
    };
    const Position positions[] = {
        {0.0f, 100, 900},    {Shuttle / 4, 300, 700},    {Shuttle / 2, 500, 500},
        {Shuttle, 900, 100}, {1.01f * Shuttle, 908, 92},
    };
    for (int pose = 1; pose <= 4; ++pose) {
        for (const Position& position : positions) {
            for (const int direction : {1, -1}) {
                SCOPED_TRACE(testing::Message() << "pose " << pose << ", direction " << direction
                                                << ", elapsed " << position.elapsed);
                surface = background;
                place(position.elapsed, direction);
                draw(pose);
                const int x = direction > 0 ? position.xForward : position.xBackward;
                ASSERT_EQ(state.RunnerX, x);
                const std::vector<QPoint> drawn = differences(surface, background);
                EXPECT_GT(drawn.size(), 200u) << "the pose leaves black pixels";

                rubout(pose);
                EXPECT_EQ(state.RunnerX, x);
                const std::vector<QPoint> cut = differences(surface, background);
                for (const QPoint& p : cut)
                    ASSERT_TRUE(isBlack(background, p.x(), p.y()))
                        << "left behind at " << p.x() << "," << p.y();
                if (x == 100 || x == 900) {
                    EXPECT_FALSE(cut.empty()) << "a runner on a line cuts into it";
                }

                const QImage beforeMirrored = surface;
                state.RunnerDirection = -direction;
                rubout(pose);
                for (const QPoint& p : differences(surface, beforeMirrored))
                    ASSERT_TRUE(isBlack(background, p.x(), p.y()))
                        << "mirrored rub-out changed " << p.x() << "," << p.y();

                const int next = pose % 4 + 1;
                place(Shuttle / 2, direction);
                draw(next);
                rubout(next);
                EXPECT_TRUE(surface == background) << differences(surface, background).size()
                                                   << " pixels differ after the next pose";
            }
        }
    }
}

TEST_F(RunnerFigureTest, PositionFollowsTheShuttleTime) {
    struct Row {
        const char* what;
        int stage;
        float elapsed;
        int direction;
        int x;
    };
    const Row rows[] = {
        {"start", 1, 0.0f, 1, 100},
        {"start, backwards", 1, 0.0f, -1, 900},
        {"half way", 1, 4.5f, 1, 500},
        {"half way, backwards", 1, 4.5f, -1, 500},
        {"full shuttle", 1, 9.0f, 1, 900},
        {"full shuttle, backwards", 1, 9.0f, -1, 100},
        {"late tick: not held at the line", 1, 1.01f * 9.0f, 1, 908},
        {"late tick, backwards", 1, 1.01f * 9.0f, -1, 92},
        {"direction 0 runs from 900", 1, 2.25f, 0, 700},
        {"inexact shuttle time, full", 20, 4.1f, 1, 900},
        // 0.078125 / 5 × 800 is exactly 12.5: the tie goes to the even 12.
        {"12.5 rounds to 12", 14, 0.078125f, 1, 112},
        {"12.5 rounds to 12, backwards", 14, 0.078125f, -1, 888},
        // 0.0860625f / 5.1f × 800 is exactly 13.5 in double: to the even 14.
        {"13.5 rounds to 14", 13, 0.0860625f, 1, 114},
        {"13.5 rounds to 14, backwards", 13, 0.0860625f, -1, 886},
        // 15.49999979 exactly; in single precision the product comes out as 15.5
        // and would round to 16.
        {"just under a half, kept in double", 1, 0x1.651eb8p-3f, 1, 115},
    };
    int pose = 1;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        EXPECT_EQ(RunnerPosition(row.elapsed, stageInterval[row.stage], row.direction), row.x);
        state.Stage = row.stage;
        place(row.elapsed, row.direction);
        figure.DrawPose(pose);
        EXPECT_EQ(state.RunnerX, row.x) << "pose " << pose;
        pose = pose % 4 + 1;
    }
}

// Pixel column c covers x from c to c + 1, so the mirror of column c about the
// line x = X is column 2X - 1 - c. At X = 500 the lane lines mirror onto each
// other, so the whole picture must mirror.
TEST_F(RunnerFigureTest, BackwardsIsTheMirrorImage) {
    constexpr int X = 500;
    for (int pose = 1; pose <= 4; ++pose) {
        SCOPED_TRACE(pose);
        surface = background;
        place(Shuttle / 2, 1);
        draw(pose);
        ASSERT_EQ(state.RunnerX, X);
        const QImage forward = surface;
        surface = background;
        place(Shuttle / 2, -1);
        draw(pose);
        ASSERT_EQ(state.RunnerX, X);
        EXPECT_FALSE(surface == forward);
        int mismatches = 0;
        for (int y = 0; y < Height; ++y)
            for (int c = 0; c < 2 * X; ++c)
                if (surface.pixel(c, y) != forward.pixel(2 * X - 1 - c, y))
                    ++mismatches;
        EXPECT_EQ(mismatches, 0);
    }
}

// The figure fills y = 248 to 352 and 46 pixels either side of the hip, plus the
// pen's half width: 4 at the head, 1 elsewhere. Only the head reaches above the
// neck, so the top row also shows the head is the thick stroke.
TEST_F(RunnerFigureTest, FigureStaysInItsBox) {
    constexpr int X = 500;
    const QRect allowed(QPoint(X - 47, 244), QPoint(X + 46, 352));
    QRect reached;
    for (int pose = 1; pose <= 4; ++pose) {
        for (const int direction : {1, -1}) {
            SCOPED_TRACE(testing::Message() << "pose " << pose << ", direction " << direction);
            surface = background;
            place(Shuttle / 2, direction);
            draw(pose);
            QRect box;
            for (const QPoint& p : differences(surface, background))
                box |= QRect(p, p);
            EXPECT_TRUE(allowed.contains(box))
                << box.left() << "," << box.top() << " to " << box.right() << "," << box.bottom();
            EXPECT_EQ(box.top(), 244);
            reached |= box;
        }
    }
    EXPECT_EQ(reached, allowed) << "across the poses the figure reaches every edge";
}

// The stroke tables as written for the figure, each stroke a move to its first
// point and lines to the others; x offsets are multiplied by the direction. The
// last line of the last stroke is the head.
struct Point {
    int x;
    int y;
};
using Strokes = std::vector<std::vector<Point>>;
const Strokes StrokeTables[4] = {
    {{{0, 0}, {24, 2}, {16, 24}, {24, 30}},
     {{0, 0}, {-20, 18}, {-44, 26}, {-46, 36}},
     {{0, 0}, {2, -28}, {-16, -24}, {-8, -8}},
     {{2, -28}, {18, -20}, {30, -32}},
     {{2, -28}, {4, -42}, {6, -52}}},
    {{{0, 0}, {10, 24}, {4, 48}, {14, 50}},
     {{0, 0}, {-2, 26}, {-26, 16}, {-34, 24}},
     {{0, 0}, {2, -28}, {-10, -14}, {6, -6}},
     {{2, -28}, {10, -12}, {28, -14}},
     {{2, -28}, {4, -42}, {6, -52}}},
    {{{0, 0}, {10, 22}, {-14, 20}, {-22, 28}},
     {{0, 0}, {0, 24}, {-8, 48}, {2, 50}},
     {{0, 0}, {2, -28}, {-2, -10}, {8, 0}},
     {{2, -28}, {2, -10}, {18, -12}},
     {{2, -28}, {4, -42}, {6, -52}}},
    {{{0, 0}, {20, 16}, {0, 34}, {4, 42}},
     {{0, 0}, {-4, 26}, {-16, 48}, {-8, 52}},
     {{0, 0}, {2, -28}, {-12, -16}, {-4, -2}},
     {{2, -28}, {14, -14}, {26, -26}},
     {{2, -28}, {4, -42}, {6, -52}}},
};

// Draws a pose's table line by line in the canvas's pen colour, 2 wide with an
// 8-wide head, the hip at hip.
void strokeTable(Canvas& canvas, int pose, QPoint hip, int direction) {
    canvas.setPenWidth(2);
    const Strokes& strokes = StrokeTables[pose - 1];
    for (std::size_t s = 0; s < strokes.size(); ++s) {
        const std::vector<Point>& stroke = strokes[s];
        const auto at = [&](Point p) { return hip + QPoint(p.x * direction, p.y); };
        canvas.moveTo(at(stroke[0]).x(), at(stroke[0]).y());
        for (std::size_t i = 1; i < stroke.size(); ++i) {
            if (s + 1 == strokes.size() && i + 1 == stroke.size())
                canvas.setPenWidth(8);
            canvas.lineTo(at(stroke[i]).x(), at(stroke[i]).y());
        }
    }
}

// Each pose, pixel for pixel, is its table drawn 2 wide with an 8-wide head,
// followed by the lane lines.
TEST_F(RunnerFigureTest, PosesMatchTheirStrokeTables) {
    struct Placement {
        float elapsed;
        int direction;
        int x;
    };
    const Placement placements[] = {{Shuttle / 4, 1, 300}, {Shuttle / 4, -1, 700}};
    for (int pose = 1; pose <= 4; ++pose) {
        for (const Placement& placement : placements) {
            SCOPED_TRACE(testing::Message()
                         << "pose " << pose << ", direction " << placement.direction);
            QImage expected = laneBackground();
            Canvas reference(&expected);
            reference.setPenColor(clBlack);
            strokeTable(reference, pose, QPoint(placement.x, Hip), placement.direction);

            surface = background;
            place(placement.elapsed, placement.direction);
            draw(pose);
            ASSERT_EQ(state.RunnerX, placement.x);
            EXPECT_EQ(differences(surface, expected).size(), 0u);
        }
    }
}

// A busy picture under the runner, like a banner's glyphs: blue, red, black and
// white pixels in a pattern that repeats neither across nor down within a
// figure's width, then the lane lines.
QImage patternedBackground() {
    QImage image(Width, Height, QImage::Format_RGB32);
    const QRgb palette[] = {qRgb(0, 0, 255), qRgb(255, 0, 0), qRgb(0, 0, 0), qRgb(255, 255, 255)};
    for (int y = 0; y < Height; ++y) {
        auto* row = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < Width; ++x)
            row[x] = palette[(x / 7 + y / 3 + (x * y) % 5) % 4];
    }
    Canvas canvas(&image);
    DrawLaneLines(canvas);
    return image;
}

// Copies area of from onto the same area of to, an image of the same size.
void copyArea(QImage& to, const QImage& from, const QRect& area) {
    const QRect clipped = area.intersected(to.rect());
    for (int y = clipped.top(); y <= clipped.bottom(); ++y)
        std::memcpy(reinterpret_cast<QRgb*>(to.scanLine(y)) + clipped.left(),
                    reinterpret_cast<const QRgb*>(from.constScanLine(y)) + clipped.left(),
                    static_cast<std::size_t>(clipped.width()) * sizeof(QRgb));
}

// The first pixel of area where two images of one size differ.
std::optional<QPoint> firstDifference(const QImage& a, const QImage& b, const QRect& area) {
    const QRect clipped = area.intersected(a.rect());
    for (int y = clipped.top(); y <= clipped.bottom(); ++y) {
        const auto* rowA = reinterpret_cast<const QRgb*>(a.constScanLine(y)) + clipped.left();
        const auto* rowB = reinterpret_cast<const QRgb*>(b.constScanLine(y)) + clipped.left();
        const auto width = static_cast<std::size_t>(clipped.width());
        if (std::memcmp(rowA, rowB, width * sizeof(QRgb)) == 0)
            continue;
        for (std::size_t x = 0; x < width; ++x)
            if (rowA[x] != rowB[x])
                return QPoint(clipped.left() + static_cast<int>(x), y);
    }
    return std::nullopt;
}

// The runner is drawn from pictures of its poses made once, not stroked line by
// line at every frame. At every hip position the runner reaches and past both
// edges of the surface, whole or cut off, in both directions, every pose and
// its rub-out leave exactly the pixels and the pen that stroking the pose's
// table there leaves, on a picture that is not plain white; the surface hears
// of every pixel that changed.
TEST_F(RunnerFigureTest, StampedPosesAreTheStrokedPosesEverywhere) {
    const QImage busy = patternedBackground();
    surface = busy;
    QImage expected = busy;
    Canvas reference(&expected);
    // The surface with only the areas it was told of brought up to date.
    QImage heard = busy;
    canvas.changed = [&](const QRect& area) { copyArea(heard, surface, area); };

    std::vector<QPoint> hips;
    // The figure reaches 47 pixels either side of the hip: from wholly off the
    // left edge to wholly off the right.
    for (int x = -60; x <= Width + 60; ++x)
        hips.emplace_back(x, Hip);
    for (const int y : {-60, 0, 30, Height - 30, Height, Height + 60})
        for (const int x : {-60, 0, 30, 500, Width - 30, Width, Width + 60})
            hips.emplace_back(x, y);

    int compared = 0;
    for (const QPoint& hip : hips) {
        // Far enough around the hip to hold the figure and any stray pixel near it.
        const QRect around(hip - QPoint(64, 64), QSize(129, 129));
        for (const int direction : {1, -1}) {
            for (int pose = 1; pose <= 4; ++pose) {
                SCOPED_TRACE(testing::Message() << "hip " << hip.x() << "," << hip.y() << ", pose "
                                                << pose << ", direction " << direction);
                state.RunnerY = hip.y();
                const int travel = direction > 0 ? hip.x() - StartLane : FarLane - hip.x();
                place(Shuttle * static_cast<float>(travel) / LaneGap, direction);
                draw(pose);
                ASSERT_EQ(state.RunnerX, hip.x());
                reference.setPenColor(clBlack);
                strokeTable(reference, pose, hip, direction);
                DrawLaneLines(reference);
                const auto check = [&](const char* step) {
                    const std::optional<QPoint> wrong = firstDifference(surface, expected, around);
                    ASSERT_FALSE(wrong) << step << ": pixel " << wrong->x() << "," << wrong->y();
                    const std::optional<QPoint> unheard = firstDifference(surface, heard, around);
                    ASSERT_FALSE(unheard) << step << ": changed unannounced at " << unheard->x()
                                          << "," << unheard->y();
                    ASSERT_EQ(canvas.penColor(), reference.penColor()) << step;
                    ASSERT_EQ(canvas.penWidth(), reference.penWidth()) << step;
                    ASSERT_EQ(canvas.penPos(), reference.penPos()) << step;
                };
                check("pose");
                if (HasFatalFailure())
                    return;

                rubout(pose);
                reference.setPenColor(clWhite);
                strokeTable(reference, pose, hip, direction);
                check("rub-out");
                if (HasFatalFailure())
                    return;

                for (QImage* image : {&surface, &expected, &heard})
                    copyArea(*image, busy, around);
                // Now and then, that nothing was drawn outside the area compared.
                if (++compared % 500 == 0) {
                    ASSERT_TRUE(surface == busy);
                    ASSERT_TRUE(expected == busy);
                }
            }
        }
    }
    EXPECT_GT(compared, 9000);
}

// A drawing leaves a black 2-wide pen at the end of the far lane line, a rub-out
// a white 8-wide pen at the top of the head, whatever pen was set before; neither
// touches RunnerPose.
TEST_F(RunnerFigureTest, PenLeftBehind) {
    constexpr int X = 500;
    for (int pose = 1; pose <= 4; ++pose) {
        for (const int direction : {1, -1}) {
            SCOPED_TRACE(testing::Message() << "pose " << pose << ", direction " << direction);
            canvas.setPenColor(clWhite);
            canvas.setPenWidth(5);
            place(Shuttle / 2, direction);
            state.RunnerPose = 3;
            draw(pose);
            EXPECT_EQ(canvas.penColor(), clBlack);
            EXPECT_EQ(canvas.penWidth(), 2);
            EXPECT_EQ(canvas.penPos(), QPoint(900, 350));

            canvas.setPenColor(clBlack);
            canvas.setPenWidth(1);
            rubout(pose);
            EXPECT_EQ(canvas.penColor(), clWhite);
            EXPECT_EQ(canvas.penWidth(), 8);
            EXPECT_EQ(canvas.penPos(), QPoint(X + 6 * direction, Hip - 52));
            EXPECT_EQ(state.RunnerPose, 3);
        }
    }
}

// RunnerPose names the pose to draw next, so the one on screen is the one before
// it; other values leave the surface alone, and so does DrawPose with a pose that
// does not exist.
TEST_F(RunnerFigureTest, PoseSelection) {
    struct Row {
        int runnerPose;
        int onScreen; // 0: nothing is rubbed out
    };
    const Row rows[] = {{1, 4}, {2, 1}, {3, 2}, {4, 3}, {0, 0}, {5, 0}, {-1, 0}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.runnerPose);
        const int drawn = row.onScreen != 0 ? row.onScreen : 1;
        surface = background;
        place(Shuttle / 2, 1);
        draw(drawn);
        const QImage withPose = surface;
        state.RunnerPose = row.runnerPose;
        figure.RuboutPoseOnScreen();
        EXPECT_TRUE(surface == (row.onScreen != 0 ? background : withPose));
    }

    for (int pose = 1; pose <= 4; ++pose) {
        SCOPED_TRACE(pose);
        surface = background;
        draw(pose);
        const QImage byName = surface;
        surface = background;
        figure.DrawPose(pose);
        EXPECT_TRUE(surface == byName);
    }

    surface = background;
    state.RunnerX = 123;
    for (const int pose : {0, 5, -1}) {
        figure.DrawPose(pose);
        EXPECT_TRUE(surface == background) << pose;
        EXPECT_EQ(state.RunnerX, 123) << pose;
    }
}

} // namespace
