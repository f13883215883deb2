// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "TimeBase.h"

#include <QString>

// Where a test stands, for programs beside the window that follow it.
struct TestProgress {
    bool running = false;
    bool paused = false;
    // The stage whose pace the current shuttle runs at.
    int stage = 0;
    // Shuttles ended so far in that stage, and in the whole test.
    int shuttleInStage = 0;
    int shuttlesInTest = 0;
    // When the current shuttle began: its beep's due time, or the resume.
    CounterValue shuttleStart = 0;
    float shuttleSeconds = 0.0f;
    bool operator==(const TestProgress&) const = default;
};

// A shuttle that just ended with a beep.
struct ShuttleEnd {
    int stage = 0; // the stage whose pace it ran at
    int shuttleInStage = 0;
    int shuttlesInTest = 0;
    CounterValue due = 0;        // when its ending beep was due
    long double measured = 0.0L; // its length as the log line gives it
};

// The test's moments, told after the handler has done its own work (the stamp,
// the beep, the log line), so that following the test never delays it. Each
// moment is followed by progressed() with where the test then stands.
class TestEvents {
public:
    virtual ~TestEvents() = default;
    virtual void started(int stage) = 0;
    virtual void shuttleEnded(const ShuttleEnd& shuttle) = 0;
    virtual void stageAnnounced(int nextStage) = 0;
    virtual void paused() = 0;
    virtual void resumed() = 0;
    virtual void stopped() = 0;
    // The minute tick after the last stage.
    virtual void ended() = 0;
    virtual void progressed(const TestProgress& progress) = 0;
    // The log this run writes ("" when there is none).
    virtual void logOpened(const QString& path) = 0;
};
