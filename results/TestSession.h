// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "StageInterval.h"

#include <QString>

#include <cstdint>
#include <map>
#include <optional>
#include <vector>

// One test as the results program sees it: the test's own events (fed from
// org.beeptest.Test1) and the coach's marks, with every pupil's score computed
// from them on demand by the rule in ScoringRule.h. Times are CLOCK_MONOTONIC ns.
// Nothing here reads a clock, so a whole test runs in virtual time.
//
// Because a score is worked out from the stored events whenever it is asked
// for, a mark that arrives before the signal of a beep due earlier is still
// scored against that beep once the signal is in.

using PupilId = std::int64_t;
using MonotonicNs = std::int64_t;

// A beep that ended a shuttle, as ShuttleEnded gives it.
struct ShuttleBeep {
    MonotonicNs dueNs = 0;
    int stage = 0; // the stage whose pace the shuttle ran at
    int shuttleInStage = 0;
    int shuttlesInTest = 0;
    // The shuttle was its stage's last: the next one runs at the next stage's pace.
    bool lastOfStage = false;
};

enum class TapKind { Warning, Out };

struct Mark {
    PupilId pupil = 0;
    MonotonicNs ns = 0;
    TapKind kind = TapKind::Warning;
};

enum class MarkOutcome {
    Warning,
    Out,
    NoTest,      // no test has started
    BeforeStart, // the tap is older than the start beep
    AfterEnd,    // the test was already stopped or over at the tap
    AlreadyOut,  // the pupil has both marks
};

enum class SessionPhase { Waiting, Running, Paused, Stopped, Ended };

enum class PupilStatus {
    Running,  // no out mark, test still going: the score so far
    Out,      // marked out
    Finished, // still running when the test was stopped or ended
};

struct PupilResult {
    PupilStatus status = PupilStatus::Running;
    bool warned = false;
    int correction = 0; // −1, 0 or +1, already in shuttles
    int shuttles = 0;   // credited shuttles in the whole test
    int stage = 0;      // the score: stage.shuttle
    int shuttleInStage = 0;
    int distanceMetres = 0;
    // The last stage whose every shuttle the pupil ran; none before stage 1 is done.
    std::optional<int> lastCompletedStage;
    std::optional<double> lastCompletedSpeedKmh;
    // The speed of the stage in the score, the S of the VO2max estimate.
    double stageReachedSpeedKmh = 0.0;

    QString score() const { return QStringLiteral("%1.%2").arg(stage).arg(shuttleInStage); }
};

// The shuttle being run and how many its stage will have if no pause comes: the
// scoreboard's "Stage N · Shuttle k of m".
struct StageProgress {
    int stage = 0;
    int shuttle = 0;
    int shuttles = 0;
};

class TestSession {
public:
    explicit TestSession(const StageIntervalTable& schedule);

    // The test's events, with the time each happened. Started, Paused, Resumed,
    // Stopped and Ended carry no time on the bus: pass when the signal came, or
    // ShuttleStartNs for a resume. Events outside a running test are ignored.
    void started(int stage, MonotonicNs ns);
    // A test already running when the session began, from the bus properties
    // Stage, ShuttleInStage, ShuttlesInTest, ShuttleStartNs and Paused (nowNs for
    // a pause already on). The beeps before are unknown: taps older than the join
    // are refused, ShuttleStartNs is taken for a beep, and no score goes below the
    // first beep of the stage joined in (joined in a stage's first shuttle, the
    // stage before is shown without its shuttle number: 6.0).
    void joined(int stage, int shuttleInStage, int shuttlesInTest, MonotonicNs shuttleStartNs,
                bool isPaused, MonotonicNs nowNs);
    void shuttleEnded(int stage, int shuttleInStage, int shuttlesInTest, MonotonicNs dueNs);
    // ns: when the minute tick came (the signal's arrival will do); the next
    // stage's minute runs from there.
    void stageAnnounced(int nextStage, MonotonicNs ns);
    void paused(MonotonicNs ns);
    void resumed(MonotonicNs ns);
    void stopped(MonotonicNs ns);
    void ended(MonotonicNs ns);

    MarkOutcome mark(PupilId pupil, MonotonicNs ns);
    // Takes back the most recent mark of any pupil; taking back an out mark drops
    // that pupil's correction too.
    std::optional<Mark> undoLastMark();
    // −1, 0 or +1 shuttle on a pupil who is out or finished, within the test's beeps.
    bool setCorrection(PupilId pupil, int shuttles);

    PupilResult result(PupilId pupil) const;

    SessionPhase phase() const;
    // While a test runs or is paused.
    std::optional<StageProgress> stageProgress() const;
    int shuttlesSoFar() const;
    int outCount() const;
    const std::vector<ShuttleBeep>& beeps() const { return m_beeps; }
    const std::vector<Mark>& marks() const { return m_marks; }

private:
    struct Pause {
        MonotonicNs pausedNs = 0;
        std::optional<MonotonicNs> resumedNs;
    };

    bool over() const { return m_endNs.has_value(); }
    int creditAt(MonotonicNs ns) const;
    int beepsUpTo(MonotonicNs ns) const;
    const ShuttleBeep* beepNumber(int shuttlesInTest) const;
    std::optional<Mark> outMark(PupilId pupil) const;
    void fillStages(PupilResult& result) const;

    StageIntervalTable m_schedule;
    std::optional<MonotonicNs> m_startNs;
    int m_startStage = StageIntervalTable::FirstStage;
    std::vector<ShuttleBeep> m_beeps;
    std::vector<Pause> m_pauses;
    std::optional<MonotonicNs> m_endNs;
    bool m_endedByTest = false;
    int m_lowestCredit = 0; // above 0 only for a session that joined late
    bool m_announcedSinceBeep = false;
    MonotonicNs m_minuteStartNs = 0;
    std::vector<Mark> m_marks;
    std::map<PupilId, int> m_corrections;
};
