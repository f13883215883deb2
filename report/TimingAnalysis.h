// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "RunLogReader.h"
#include "TestEnding.h"

#include <vector>

// One row of a test's stage table.
struct StageFigures {
    int stage = 0;
    long double intervalSeconds = 0; // the shuttle timer's length in this stage
    int shuttles = 0;
    long double meanSeconds = 0;
    long double worstErrorMs = 0; // the signed error of largest size
};

// What the report says about one test: each shuttle's error is its logged
// length less the length the stage's timer runs.
struct TestFigures {
    const LoggedTest* test = nullptr;
    std::vector<StageFigures> stages;
    int shuttles = 0;
    long double durationSeconds = 0; // the shuttles added up; pauses are not logged
    long double driftMs = 0;         // the errors added up: where the last beep stands
    long double worstErrorMs = 0;
    int worstShuttle = -1; // index into test->shuttles
    int outsideTolerance = 0;
    bool withinTolerance = true;
    TestEnding ending;
};

// A stage's running speed: 20 m in its shuttle time.
long double speedKmh(int stage);

long double shuttleErrorMs(const LoggedShuttle& shuttle);

TestFigures analyseTest(const LoggedTest& test, double toleranceMs);
