// SPDX-License-Identifier: GPL-3.0-or-later
#include "RunnerFigure.h"

#include "Colors.h"

#include <QRect>
#include <QRgb>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <utility>

namespace {

// A point of the figure relative to the hip; the x offset is mirrored by the
// running direction, the y offset never is.
struct Offset {
    int x;
    int y;
};

// A move to the first point, then lines to the others in order.
struct Stroke {
    std::size_t count;
    std::array<Offset, 4> points;
};

// Legs, trunk with the first arm, second arm, then neck and head. The last line
// of the last stroke is the head, drawn with the thick pen.
using Pose = std::array<Stroke, 5>;

constexpr Offset Hip{0, 0};
constexpr Offset Shoulder{2, -28};
constexpr Stroke NeckAndHead{3, {{Shoulder, {4, -42}, {6, -52}}}};

constexpr std::array<Pose, 4> Poses{{
    {{
        {4, {{Hip, {24, 2}, {16, 24}, {24, 30}}}},
        {4, {{Hip, {-20, 18}, {-44, 26}, {-46, 36}}}},
        {4, {{Hip, Shoulder, {-16, -24}, {-8, -8}}}},
        {3, {{Shoulder, {18, -20}, {30, -32}}}},
        NeckAndHead,
    }},
    {{
        {4, {{Hip, {10, 24}, {4, 48}, {14, 50}}}},
        {4, {{Hip, {-2, 26}, {-26, 16}, {-34, 24}}}},
        {4, {{Hip, Shoulder, {-10, -14}, {6, -6}}}},
        {3, {{Shoulder, {10, -12}, {28, -14}}}},
        NeckAndHead,
    }},
    {{
        {4, {{Hip, {10, 22}, {-14, 20}, {-22, 28}}}},
        {4, {{Hip, {0, 24}, {-8, 48}, {2, 50}}}},
        {4, {{Hip, Shoulder, {-2, -10}, {8, 0}}}},
        {3, {{Shoulder, {2, -10}, {18, -12}}}},
        NeckAndHead,
    }},
    {{
        {4, {{Hip, {20, 16}, {0, 34}, {4, 42}}}},
        {4, {{Hip, {-4, 26}, {-16, 48}, {-8, 52}}}},
        {4, {{Hip, Shoulder, {-12, -16}, {-4, -2}}}},
        {3, {{Shoulder, {14, -14}, {26, -26}}}},
        NeckAndHead,
    }},
}};

constexpr int LimbWidth = 2;
constexpr int HeadWidth = 8;

constexpr int StartLaneX = 100;
constexpr int FarLaneX = 900;
constexpr int LaneTop = 250;
constexpr int LaneBottom = 350;
constexpr double LaneGap = FarLaneX - StartLaneX;

// How far the figure reaches left and right of the hip, pens included.
constexpr std::pair<int, int> figureReach() {
    int left = 0;
    int right = 0;
    for (const Pose& pose : Poses)
        for (const Stroke& stroke : pose)
            for (std::size_t i = 0; i < stroke.count; ++i) {
                left = std::min(left, stroke.points[i].x);
                right = std::max(right, stroke.points[i].x);
            }
    return {left - HeadWidth, right + HeadWidth};
}

// Strokes the pose with the canvas's pen colour, the hip at (x, y), leaving the
// pen at the top of the head with the head's width.
void strokePose(Canvas& canvas, const Pose& strokes, int x, int y, int direction) {
    const Canvas::Batch batch(canvas);
    canvas.setPenWidth(LimbWidth);
    for (const Stroke& stroke : strokes) {
        const Offset first = stroke.points[0];
        canvas.moveTo(x + first.x * direction, y + first.y);
        for (std::size_t i = 1; i < stroke.count; ++i) {
            if (&stroke == &strokes.back() && i + 1 == stroke.count)
                canvas.setPenWidth(HeadWidth);
            const Offset point = stroke.points[i];
            canvas.lineTo(x + point.x * direction, y + point.y);
        }
    }
}

// The smallest rectangle holding every pixel of image that is not transparent.
QRect opaqueArea(const QImage& image) {
    QRect area;
    for (int y = 0; y < image.height(); ++y) {
        const auto* line = reinterpret_cast<const QRgb*>(image.constScanLine(y));
        for (int x = 0; x < image.width(); ++x)
            if (qAlpha(line[x]) != 0)
                area |= QRect(x, y, 1, 1);
    }
    return area;
}

// Keeps a nonsense input (a zero shuttle time, an elapsed time of years) from
// overflowing the position; no real shuttle comes anywhere near it.
constexpr double MaxTravel = 1.0e9;

} // namespace

RunnerFigure::RunnerFigure(Canvas& surface, BeepTestState& state,
                           const StageIntervalTable& stageInterval)
    : m_surface(surface), m_state(state), m_stageInterval(stageInterval) {}

void RunnerFigure::DrawRunner1() {
    draw(1);
}
void RunnerFigure::DrawRunner2() {
    draw(2);
}
void RunnerFigure::DrawRunner3() {
    draw(3);
}
void RunnerFigure::DrawRunner4() {
    draw(4);
}

void RunnerFigure::RuboutRunner1() {
    rubout(1);
}
void RunnerFigure::RuboutRunner2() {
    rubout(2);
}
void RunnerFigure::RuboutRunner3() {
    rubout(3);
}
void RunnerFigure::RuboutRunner4() {
    rubout(4);
}

void RunnerFigure::RuboutPoseOnScreen() {
    switch (m_state.RunnerPose) {
    case 1:
        RuboutRunner4();
        break;
    case 2:
        RuboutRunner1();
        break;
    case 3:
        RuboutRunner2();
        break;
    case 4:
        RuboutRunner3();
        break;
    default:
        break;
    }
}

void RunnerFigure::DrawPose(int pose) {
    switch (pose) {
    case 1:
        DrawRunner1();
        break;
    case 2:
        DrawRunner2();
        break;
    case 3:
        DrawRunner3();
        break;
    case 4:
        DrawRunner4();
        break;
    default:
        break;
    }
}

void DrawLaneLines(Canvas& canvas) {
    canvas.setPenColor(clBlack);
    canvas.setPenWidth(LimbWidth);
    canvas.moveTo(StartLaneX, LaneTop);
    canvas.lineTo(StartLaneX, LaneBottom);
    canvas.moveTo(FarLaneX, LaneTop);
    canvas.lineTo(FarLaneX, LaneBottom);
}

void RunnerFigure::draw(int pose) {
    m_state.RunnerX = RunnerPosition(m_state.ShuttleElapsed, m_stageInterval[m_state.Stage],
                                     m_state.RunnerDirection);
    m_surface.setPenColor(clBlack);
    trace(pose);
    // Rub-outs cut into the lane lines whenever the runner stands at one. Drawn
    // again only then: a line 100 pixels tall is filled by Qt's worker threads,
    // woken for every frame otherwise, and elsewhere the pixels are already there.
    if (m_laneLinesCut) {
        DrawLaneLines(m_surface);
        m_laneLinesCut = false;
    } else {
        // The pen as the lane lines would have left it.
        m_surface.setPenWidth(LimbWidth);
        m_surface.moveTo(FarLaneX, LaneBottom);
    }
}

void RunnerFigure::rubout(int pose) {
    m_surface.setPenColor(clWhite);
    trace(pose);
    const auto [left, right] = figureReach();
    const int x = m_state.RunnerX;
    const int from = m_state.RunnerDirection > 0 ? x + left : x - right;
    const int to = m_state.RunnerDirection > 0 ? x + right : x - left;
    for (const int lane : {StartLaneX, FarLaneX})
        if (from <= lane + LimbWidth && to >= lane - LimbWidth)
            m_laneLinesCut = true;
}

// Lines are aliased between whole-pixel points, so the pixels a stroke covers
// move with the hip by whole pixels: a pose stroked once and laid over the
// surface at the hip gives the very pixels stroking it there would, for a
// fraction of the cost.
void RunnerFigure::trace(int pose) {
    const Pose& strokes = Poses[static_cast<std::size_t>(pose - 1)];
    const int x = m_state.RunnerX;
    const int y = m_state.RunnerY;
    const int direction = m_state.RunnerDirection;
    const Stamp& figure = stamp(pose, direction, m_surface.penColor());
    m_surface.stamp(x + figure.origin.x(), y + figure.origin.y(), figure.image);
    // The pen as stroking the pose would have left it.
    const Stroke& head = strokes.back();
    const Offset top = head.points[head.count - 1];
    m_surface.setPenWidth(HeadWidth);
    m_surface.moveTo(x + top.x * direction, y + top.y);
}

const RunnerFigure::Stamp& RunnerFigure::stamp(int pose, int direction, TColor color) {
    for (const Stamp& made : m_stamps)
        if (made.pose == pose && made.direction == direction && made.color == color)
            return made;
    const Pose& strokes = Poses[static_cast<std::size_t>(pose - 1)];
    // Room for every point of the pose and the widest pen around it.
    QRect reach;
    for (const Stroke& stroke : strokes)
        for (std::size_t i = 0; i < stroke.count; ++i)
            reach |= QRect(stroke.points[i].x * direction, stroke.points[i].y, 1, 1);
    reach.adjust(-HeadWidth, -HeadWidth, HeadWidth, HeadWidth);

    QImage image(reach.size(), QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    Canvas canvas(&image);
    canvas.setPenColor(color);
    strokePose(canvas, strokes, -reach.left(), -reach.top(), direction);
    const QRect drawn = opaqueArea(image);
    return m_stamps.emplace_back(
        Stamp{pose, direction, color, image.copy(drawn), reach.topLeft() + drawn.topLeft()});
}

std::int32_t RunnerPosition(float shuttleElapsed, float shuttleTime, std::int32_t direction) {
    // elapsed × 800 is exact in double (24 + 10 significant bits), so the division
    // is the only rounding: the result is the exact quotient's nearest double, a
    // true half stays exactly half and nothing else lands on one.
    const double travel =
        static_cast<double>(shuttleElapsed) * LaneGap / static_cast<double>(shuttleTime);
    const double bounded = std::isnan(travel) ? 0.0 : std::clamp(travel, -MaxTravel, MaxTravel);
    // std::remainder rounds its quotient half to even, whatever the rounding mode.
    const auto r = static_cast<std::int32_t>(bounded - std::remainder(bounded, 1.0));
    return direction > 0 ? StartLaneX + r : FarLaneX - r;
}
