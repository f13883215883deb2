// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "RunLogReader.h"

#include <array>
#include <optional>

// How many shuttles each stage of an undisturbed test runs, 1 to 20 (index 0
// unused): the shuttle timer and the minute timer start together, and a stage
// changes at the first beep after its minute.
std::array<int, 21> undisturbedShuttles();

// How a test ended, and whether it was paused. The log records no pause, but a
// resume starts the interrupted shuttle and the stage's minute afresh, so the
// stage runs more shuttles than an undisturbed test gives it. Where the stage
// counts are those of an undisturbed test, no pause shows in the log (one in a
// stage's first shuttle, say, moves nothing that follows).
struct TestEnding {
    enum class Kind { Completed, Stopped, Closed };
    Kind kind = Kind::Closed;
    int stage = 0;   // the last shuttle completed; 0 when none was
    int shuttle = 0; // within its stage

    struct Interruption {
        int stage = 0;
        int shuttles = 0;
        int undisturbedShuttles = 0;
        long double seconds = 0; // the stage's shuttles added up
        long double undisturbedSeconds = 0;
    };
    // The first stage whose count is not an undisturbed test's.
    std::optional<Interruption> interruption;
    // A pause heard in a recording, where the log shows none.
    struct HeardPause {
        int stage = 0;
        int shuttle = 0; // within its stage
    };
    std::optional<HeardPause> heardPause;

    bool interrupted() const { return interruption || heardPause; }
};

TestEnding endingOf(const LoggedTest& test);
