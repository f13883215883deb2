// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "TestSession.h"

#include <QString>

#include <cstdint>

struct ScoreboardState;

// The scoreboard's words, apart from where and how large they are drawn.

// "Stage 7 · Shuttle 4 of 9": the test window's banner says "Stage", so does this.
QString mainLine(const StageProgress& progress);
// The main line's two halves, drawn one above the other.
QString stageWords(const StageProgress& progress);
QString shuttleWords(const StageProgress& progress);

// The time into the test as m:ss; minutes run on past 59, nothing is negative.
QString timeIntoTest(std::int64_t seconds);

// "12 of 25 running" while a test runs; "12 of 25 finished" after it (those
// still running at the end); "25 pupils" before one; empty without a class.
QString pupilsLine(const ScoreboardState& state);

// The word in the top right corner: PAUSED while paused, else nothing.
QString statusWord(SessionPhase phase);

// What stands in place of the main line when no shuttle is being run.
struct Headline {
    QString first;
    QString second;
};
Headline headline(const ScoreboardState& state);
