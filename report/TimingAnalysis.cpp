// SPDX-License-Identifier: GPL-3.0-or-later
#include "TimingAnalysis.h"

#include <cmath>

// Measures a test's shuttles against the schedule. analyseTest walks them once in log order, takes
// each error from shuttleErrorMs and gathers figures per stage and for the whole test, then lets
// endingOf judge how it ended. A positive error means a shuttle ran long.
long double shuttleErrorMs(const LoggedShuttle& shuttle) {
    return (shuttle.seconds - scheduledSeconds(shuttle.stage)) * 1000.0L;
}

// 3.6 turns m/s into km/h: a 9 s shuttle gives 8 km/h.
long double speedKmh(int stage) {
    return 20.0L / scheduledSeconds(stage) * 3.6L;
}

TestFigures analyseTest(const LoggedTest& test, double toleranceMs) {
    TestFigures figures;
    // Only a pointer is kept, so the test must outlive the figures.
    figures.test = &test;
    for (std::size_t i = 0; i < test.shuttles.size(); ++i) {
        const LoggedShuttle& shuttle = test.shuttles[i];
        const long double error = shuttleErrorMs(shuttle);
        if (figures.stages.empty() || figures.stages.back().stage != shuttle.stage) {
            StageFigures stage;
            stage.stage = shuttle.stage;
            stage.intervalSeconds = scheduledSeconds(shuttle.stage);
            figures.stages.push_back(stage);
        }
        StageFigures& stage = figures.stages.back();
        ++stage.shuttles;
        // Holds the sum until the division after the loop.
        stage.meanSeconds += shuttle.seconds;
        if (std::fabs(error) > std::fabs(stage.worstErrorMs))
            stage.worstErrorMs = error;
        // The second condition records the first shuttle even when its error is 0.
        if (std::fabs(error) > std::fabs(figures.worstErrorMs) || figures.worstShuttle < 0) {
            figures.worstErrorMs = error;
            figures.worstShuttle = static_cast<int>(i);
        }
        // An error equal to the tolerance still passes.
        if (std::fabs(error) > static_cast<long double>(toleranceMs))
            ++figures.outsideTolerance;
        figures.durationSeconds += shuttle.seconds;
        figures.driftMs += error;
    }
    for (StageFigures& stage : figures.stages)
        stage.meanSeconds /= stage.shuttles;
    figures.shuttles = static_cast<int>(test.shuttles.size());
    figures.withinTolerance = figures.outsideTolerance == 0;
    figures.ending = endingOf(test);
    return figures;
}
