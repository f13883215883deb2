// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "BeepTestState.h"
#include "Canvas.h"
#include "StageInterval.h"

#include <QImage>
#include <QPoint>

#include <cstdint>
#include <vector>

// Draws the four runner poses and their rub-outs on the drawing surface. A pose
// is drawn in black at the position the elapsed shuttle time gives, then the lane
// lines are drawn again where a rub-out may have cut into them; its rub-out
// draws the same strokes in white where the pose was last drawn, so on a white
// background nothing is left behind. Each pose is stroked only once for each
// colour and direction, into a picture of its own that frames then lay over the
// surface at the hip.
class RunnerFigure {
public:
    RunnerFigure(Canvas& surface, BeepTestState& state, const StageIntervalTable& stageInterval);

    void DrawRunner1();
    void DrawRunner2();
    void DrawRunner3();
    void DrawRunner4();

    void RuboutRunner1();
    void RuboutRunner2();
    void RuboutRunner3();
    void RuboutRunner4();

    // Erases the pose on screen, the one before RunnerPose in the cycle 1, 2, 3, 4;
    // any other RunnerPose erases nothing.
    void RuboutPoseOnScreen();
    // Draws pose 1 to 4; any other value draws nothing.
    void DrawPose(int pose);

private:
    // A pose's strokes in one pen colour and direction, drawn once with the
    // surface's own line code; origin is its top-left corner relative to the hip.
    struct Stamp {
        int pose;
        int direction;
        TColor color;
        QImage image;
        QPoint origin;
    };

    void draw(int pose);
    void rubout(int pose);
    void trace(int pose);
    const Stamp& stamp(int pose, int direction, TColor color);

    Canvas& m_surface;
    BeepTestState& m_state;
    const StageIntervalTable& m_stageInterval;
    bool m_laneLinesCut = true;  // a rub-out may have cut into a lane line since it was drawn
    std::vector<Stamp> m_stamps; // made when first needed
};

// The two lane lines, black and 2 wide, from (100, 250) to (100, 350) and from
// (900, 250) to (900, 350): drawn into the picture at start/stop and on the
// surface after a pose that follows a rub-out at a line.
void DrawLaneLines(Canvas& canvas);

// The runner's x position after shuttleElapsed of a shuttle lasting shuttleTime:
// the 800 pixels between the lane lines in one shuttle time, rounded half to even,
// from x = 100 when direction > 0 and from x = 900 otherwise. Not held at the far
// line, so a late shuttle tick shows the runner past it.
std::int32_t RunnerPosition(float shuttleElapsed, float shuttleTime, std::int32_t direction);
