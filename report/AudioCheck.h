// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "RunLogReader.h"

#include <QString>

#include <cstdint>
#include <vector>

// Where the beeps of a recording start, read from a sound file in blocks.
struct RecordedOnsets {
    QString path;
    int rate = 0;
    int channels = 0;
    std::int64_t frames = 0;
    std::vector<std::int64_t> onsets; // frames
};

// Reads any file libsndfile opens, mono or with the channels averaged, a block
// at a time; throws ReportError for a file it cannot read.
RecordedOnsets findRecordedOnsets(const QString& path);

// The recording's beeps set against the log's: the start's beep and one at the
// end of every shuttle. A beep is expected one logged shuttle after the last
// one heard; a beep later than that is taken for the first after a pause (the
// log does not record pauses) when the beep after it falls where the log says.
struct AudioAgreement {
    struct Interval {
        int test = 0;
        int shuttle = 0;         // 1-based, within the test
        double errorMs = 0;      // heard interval less the stage's interval
        double againstLogMs = 0; // heard interval less the logged length
    };
    struct Missing {
        int test = 0;
        int shuttle = 0; // 0: the start's beep
        double expectedSeconds = 0;
    };

    std::vector<Interval> intervals;
    std::vector<Missing> missing;
    std::vector<double> strays; // seconds into the recording
    int pauses = 0;
    // Where each pause was heard: within the shuttle whose beep came late (the
    // log times that shuttle from the resume).
    struct Pause {
        int test = 0;
        int shuttle = 0; // 1-based, within the test
    };
    std::vector<Pause> pausesAt;
    int heard = 0; // beeps matched to the log
    int expected = 0;
    // Of the sizes of the errors: against the schedule, and against the log.
    double medianErrorMs = 0;
    double maxErrorMs = 0;
    double medianAgainstLogMs = 0;
    double maxAgainstLogMs = 0;
    // Every beep the log implies heard, no other, every interval within the
    // tolerance of the schedule: what the runners heard kept time.
    bool onTime = false;
    // Every heard interval within the tolerance of its logged length. The log
    // stamps a shuttle when its tick is handled, the beep is placed by the
    // sound clock at the tick's deadline: a busy machine moves the first only.
    bool agreesWithLog = false;
    bool agrees = false; // both
};

// Throws ReportError when there is no beep at all, or the recording ends
// before the log's last beep.
AudioAgreement compareWithLog(const RecordedOnsets& recording, const RunLogContents& log,
                              double toleranceMs);
