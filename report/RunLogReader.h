// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QString>

#include <cstdint>
#include <optional>
#include <vector>

// One shuttle line of the log, placed in its test and stage.
struct LoggedShuttle {
    int record = 0;          // counted from the header record as 1
    int stage = 0;           // the stage the shuttle was run in
    int inStage = 0;         // 1 for the first shuttle of its stage
    long double seconds = 0; // the measured length
    int kicks = 0;
    int x = 0;
    long double startSeconds = 0; // within the test: the lengths before it added up
};

// A test runs from the stage line a start writes to the stage line a stop
// writes, the stage-21 line that ends it after stage 20, or the end of the log.
struct LoggedTest {
    enum class End { Stopped, Completed, EndOfLog };

    int number = 0;
    int startRecord = 0;
    int endRecord = 0; // the record that ended it; for EndOfLog the log's last record
    End end = End::EndOfLog;
    std::vector<LoggedShuttle> shuttles;
};

struct RunLogContents {
    QString path;
    bool precisionTimerOK = false;
    long double counterFrequency = 0;
    int records = 0;
    std::vector<LoggedTest> tests;
    int shuttlesOutsideTests = 0; // ticks of timers left running without a test
    // Set when the last record has no line end: the rest is still read.
    std::optional<QString> truncation;
};

// A log larger than this is not one the program wrote: a day of tests is a
// few hundred kilobytes.
inline constexpr qint64 LargestRunLog = 16 * 1024 * 1024;

// Reads and checks the whole log; throws ReportError naming the file and the
// record at fault for anything the program does not write.
RunLogContents readRunLog(const QString& path);

// The shuttle timer's length for a stage, in seconds: the schedule's interval
// rounded to whole milliseconds, as the timer runs it.
long double scheduledSeconds(int stage);
