// SPDX-License-Identifier: GPL-3.0-or-later
// Scores from marks against a whole test in virtual time. The test builds its own
// timeline of beeps from its own copy of the schedule (the timer's milliseconds,
// minute ticks every 60 s, a pause restarting the shuttle and the minute) and
// works out every expected score from that, not from the code under test.
#include "ScoringRule.h"
#include "TestSession.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace {

constexpr std::int64_t Ms = 1'000'000;
constexpr std::int64_t Sec = 1000 * Ms;
// Any CLOCK_MONOTONIC reading will do; not zero, so nothing passes by accident.
constexpr std::int64_t T0 = 5'000 * Sec;

constexpr std::array<std::int64_t, 21> ShuttleMs{
    2000, 9000, 8500, 8000, 7600, 7200, 6900, 6600, 6300, 6000, 5800,
    5500, 5300, 5100, 5000, 4800, 4700, 4500, 4400, 4200, 4100,
};

double speedKmh(int stage) {
    return 72000.0 / static_cast<double>(ShuttleMs[static_cast<std::size_t>(stage)]);
}

struct Beep {
    std::int64_t dueNs = 0;
    std::int64_t shuttleStartNs = 0; // the beep or resume it was run from
    int stage = 0;
    int inStage = 0;
    int inTest = 0;
};

// A pause in the shuttle that will end with beep stage.shuttle, `fraction` of the
// way into it, lasting durationMs.
struct PauseAt {
    int stage;
    int shuttle;
    double fraction;
    std::int64_t durationMs;
};

struct Timeline {
    std::vector<Beep> beeps;
    struct Event {
        enum Kind { Started, Shuttle, Announced, Paused, Resumed, Stopped, Ended } kind;
        std::int64_t ns;
        Beep beep;
        int stage;
    };
    std::vector<Event> events;
    std::vector<std::pair<std::int64_t, std::int64_t>> pauses; // paused, resumed
    std::int64_t endNs = 0;

    const Beep& beep(int stage, int shuttle) const {
        if (shuttle < 0) { // the stage's last
            const auto it = std::find_if(beeps.rbegin(), beeps.rend(),
                                         [&](const Beep& b) { return b.stage == stage; });
            return *it;
        }
        return *std::find_if(beeps.begin(), beeps.end(), [&](const Beep& b) {
            return b.stage == stage && b.inStage == shuttle;
        });
    }
    int shuttlesInStage(int stage) const {
        return static_cast<int>(std::count_if(beeps.begin(), beeps.end(),
                                              [&](const Beep& b) { return b.stage == stage; }));
    }
};

// The test as the program runs it: the shuttle timer restarts at each beep with
// the pace of the stage then current; the minute timer ticks every 60 s from the
// start and marks the stage to move on at the next beep; after stage 20 the minute
// tick ends the test. A pause discards the shuttle and the minute begun; the
// resume starts both afresh. A beep due at a minute tick's moment comes first.
Timeline runTest(const std::vector<PauseAt>& pauses) {
    Timeline t;
    int stage = 1, inStage = 0, inTest = 0;
    bool pending = false;
    std::int64_t shuttleStart = T0, minuteStart = T0;
    std::vector<bool> paused(pauses.size(), false);
    t.events.push_back({Timeline::Event::Started, T0, {}, 1});
    for (;;) {
        const std::int64_t nextBeep =
            shuttleStart + ShuttleMs[static_cast<std::size_t>(stage)] * Ms;
        const std::int64_t nextMinute = minuteStart + 60 * Sec;
        std::optional<std::int64_t> nextPause;
        std::size_t pauseIndex = 0;
        for (std::size_t i = 0; i < pauses.size(); ++i) {
            const PauseAt& p = pauses[i];
            if (!paused[i] && p.stage == stage && p.shuttle == inStage + 1) {
                nextPause =
                    shuttleStart + static_cast<std::int64_t>(
                                       p.fraction * static_cast<double>(nextBeep - shuttleStart));
                pauseIndex = i;
            }
        }
        const std::int64_t next = std::min({nextBeep, nextMinute, nextPause.value_or(nextBeep)});
        if (next == nextBeep) {
            const Beep beep{nextBeep, shuttleStart, stage, ++inStage, ++inTest};
            t.beeps.push_back(beep);
            t.events.push_back({Timeline::Event::Shuttle, nextBeep, beep, stage});
            shuttleStart = nextBeep;
            if (pending) {
                ++stage;
                inStage = 0;
                pending = false;
            }
        } else if (next == nextMinute) {
            if (stage >= 20) {
                t.events.push_back({Timeline::Event::Ended, nextMinute, {}, 0});
                t.endNs = nextMinute;
                return t;
            }
            pending = true;
            minuteStart = nextMinute;
            t.events.push_back({Timeline::Event::Announced, nextMinute, {}, stage + 1});
        } else {
            const std::int64_t resume = *nextPause + pauses[pauseIndex].durationMs * Ms;
            paused[pauseIndex] = true;
            t.events.push_back({Timeline::Event::Paused, *nextPause, {}, 0});
            t.events.push_back({Timeline::Event::Resumed, resume, {}, 0});
            t.pauses.emplace_back(*nextPause, resume);
            shuttleStart = minuteStart = resume;
        }
    }
}

void feed(TestSession& session, const Timeline::Event& e) {
    switch (e.kind) {
    case Timeline::Event::Started:
        session.started(e.stage, e.ns);
        break;
    case Timeline::Event::Shuttle:
        session.shuttleEnded(e.beep.stage, e.beep.inStage, e.beep.inTest, e.beep.dueNs);
        break;
    case Timeline::Event::Announced:
        session.stageAnnounced(e.stage, e.ns);
        break;
    case Timeline::Event::Paused:
        session.paused(e.ns);
        break;
    case Timeline::Event::Resumed:
        session.resumed(e.ns);
        break;
    case Timeline::Event::Stopped:
        session.stopped(e.ns);
        break;
    case Timeline::Event::Ended:
        session.ended(e.ns);
        break;
    }
}

StageIntervalTable schedule() {
    StageIntervalTable table;
    table.fill();
    return table;
}

// What the rule gives for a pupil credited with n shuttles, from the timeline.
struct Expected {
    int shuttles;
    std::string score;
    std::optional<int> completed;
};

Expected expectedFor(const Timeline& t, int n, bool ranOutTheTest) {
    if (n == 0)
        return {0, "1.0", std::nullopt};
    const Beep& b = t.beeps[static_cast<std::size_t>(n - 1)];
    const bool stageDone = (static_cast<std::size_t>(n) < t.beeps.size() &&
                            t.beeps[static_cast<std::size_t>(n)].stage > b.stage) ||
                           ranOutTheTest;
    const int completed = stageDone ? b.stage : b.stage - 1;
    return {n, std::to_string(b.stage) + "." + std::to_string(b.inStage),
            completed >= 1 ? std::optional<int>(completed) : std::nullopt};
}

// Where the out mark falls, and which beep the rule says the pupil reached.
enum class Where {
    InShuttle,
    InPause,
    FinalShuttle, // the part-shuttle the end cut off; fraction is seconds after its beep
    AfterEnd,
    WarnedOnly,
    Unmarked,
};
enum class Reached {
    BeepBefore,  // the beep that began the shuttle: n = that beep
    TwoBefore,   // missed the beep that began it: n = the beep before that
    BeforePause, // the last beep before the pause
    FinalScore,  // still running at the end
};

struct MarkRow {
    const char* name;
    Where where;
    int stage; // the shuttle that ends with beep stage.shuttle (-1: the stage's last)
    int shuttle;
    double fraction; // of the shuttle as run (from its beep or resume to its end), or of the pause
    Reached reached;
};

void PrintTo(const MarkRow& row, std::ostream* os) {
    *os << row.name;
}

const std::vector<PauseAt> WholeTestPauses{
    {3, 4, 0.3, 20'000},  // caught in the first half of a shuttle
    {12, 5, 0.7, 45'000}, // caught in the second half
};

// clang-format off
const MarkRow WholeTestRows[] = {
    {"FirstShuttleFirstHalf",      Where::InShuttle, 1, 1, 0.25, Reached::TwoBefore},
    {"FirstShuttleSecondHalf",     Where::InShuttle, 1, 1, 0.75, Reached::BeepBefore},
    {"SecondShuttleFirstHalf",     Where::InShuttle, 1, 2, 0.25, Reached::TwoBefore},
    {"SecondShuttleSecondHalf",    Where::InShuttle, 1, 2, 0.75, Reached::BeepBefore},
    {"Stage7FirstHalf",            Where::InShuttle, 7, 5, 0.10, Reached::TwoBefore},
    {"Stage7SecondHalf",           Where::InShuttle, 7, 5, 0.90, Reached::BeepBefore},
    {"Stage7ExactlyOnBeep",        Where::InShuttle, 7, 5, 0.0,  Reached::TwoBefore},
    {"Stage7ExactlyAtHalf",        Where::InShuttle, 7, 5, 0.5,  Reached::BeepBefore},
    {"Stage7JustBeforeHalf",       Where::InShuttle, 7, 5, 0.4999, Reached::TwoBefore},
    {"LastOfStage7SecondHalf",     Where::InShuttle, 7, -1, 0.6, Reached::BeepBefore},
    {"FirstOfStage8FirstHalf",     Where::InShuttle, 8, 1, 0.3,  Reached::TwoBefore},
    {"FirstOfStage8SecondHalf",    Where::InShuttle, 8, 1, 0.6,  Reached::BeepBefore},
    {"Stage3PauseEarlyInShuttle",  Where::InPause,   3, 4, 0.5,  Reached::TwoBefore},
    {"Stage3RestartedFirstHalf",   Where::InShuttle, 3, 4, 0.2,  Reached::BeforePause},
    {"Stage3RestartedSecondHalf",  Where::InShuttle, 3, 4, 0.8,  Reached::BeepBefore},
    {"Stage12PauseLateInShuttle",  Where::InPause,   12, 5, 0.1, Reached::BeepBefore},
    {"Stage12RestartedFirstHalf",  Where::InShuttle, 12, 5, 0.3, Reached::BeforePause},
    {"Stage15FirstHalf",           Where::InShuttle, 15, 3, 0.3, Reached::TwoBefore},
    {"Stage20SecondHalf",          Where::InShuttle, 20, 2, 0.7, Reached::BeepBefore},
    {"LastFullShuttleSecondHalf",  Where::InShuttle, 20, -1, 0.9, Reached::BeepBefore},
    {"CutShuttleJustAfterItsBeep", Where::FinalShuttle, 0, 0, 0.1, Reached::TwoBefore},
    {"AfterTheEnd",                Where::AfterEnd,  0, 0, 0.0,  Reached::FinalScore},
    {"WarnedOnly",                 Where::WarnedOnly,0, 0, 0.0,  Reached::FinalScore},
    {"NeverMarked",                Where::Unmarked,  0, 0, 0.0,  Reached::FinalScore},
};
// clang-format on

class WholeTest : public ::testing::TestWithParam<MarkRow> {
protected:
    static void SetUpTestSuite() {
        timeline = new Timeline(runTest(WholeTestPauses));
        session = new TestSession(schedule());
        // Every pupil, one per row: a warning at the start, then the out mark.
        struct Tap {
            std::int64_t ns;
            PupilId pupil;
            MarkOutcome expected;
        };
        std::vector<Tap> taps;
        for (std::size_t i = 0; i < std::size(WholeTestRows); ++i) {
            const MarkRow& row = WholeTestRows[i];
            const auto pupil = static_cast<PupilId>(i);
            if (row.where == Where::Unmarked)
                continue;
            taps.push_back({T0 + static_cast<std::int64_t>(i) * Ms, pupil, MarkOutcome::Warning});
            if (row.where == Where::WarnedOnly)
                continue;
            const auto at = outMarkNs(row);
            if (row.where != Where::AfterEnd) {
                EXPECT_LT(at, timeline->endNs) << row.name;
            }
            taps.push_back(
                {at, pupil,
                 row.where == Where::AfterEnd ? MarkOutcome::AfterEnd : MarkOutcome::Out});
        }
        // Live order: every event up to a tap's time reaches the session before it.
        std::stable_sort(taps.begin(), taps.end(),
                         [](const Tap& a, const Tap& b) { return a.ns < b.ns; });
        auto event = timeline->events.begin();
        for (const Tap& tap : taps) {
            while (event != timeline->events.end() && event->ns <= tap.ns)
                feed(*session, *event++);
            outcomes.push_back({tap.pupil, session->mark(tap.pupil, tap.ns), tap.expected});
        }
        while (event != timeline->events.end())
            feed(*session, *event++);
    }
    static void TearDownTestSuite() {
        delete session;
        delete timeline;
    }

    static std::int64_t outMarkNs(const MarkRow& row) {
        if (row.where == Where::AfterEnd)
            return timeline->endNs + 2 * Sec;
        if (row.where == Where::FinalShuttle)
            return timeline->beeps.back().dueNs + static_cast<std::int64_t>(row.fraction * Sec);
        const Beep& target = timeline->beep(row.stage, row.shuttle);
        if (row.where == Where::InPause) {
            const auto pause =
                std::find_if(timeline->pauses.begin(), timeline->pauses.end(), [&](const auto& p) {
                    return p.first >
                               timeline->beeps[static_cast<std::size_t>(target.inTest - 2)].dueNs &&
                           p.first < target.dueNs;
                });
            return pause->first +
                   static_cast<std::int64_t>(row.fraction *
                                             static_cast<double>(pause->second - pause->first));
        }
        return target.shuttleStartNs +
               static_cast<std::int64_t>(row.fraction *
                                         static_cast<double>(target.dueNs - target.shuttleStartNs));
    }

    static int expectedShuttles(const MarkRow& row) {
        const int total = static_cast<int>(timeline->beeps.size());
        if (row.reached == Reached::FinalScore)
            return total;
        if (row.where == Where::FinalShuttle)
            return row.reached == Reached::TwoBefore ? total - 1 : total;
        const Beep& target = timeline->beep(row.stage, row.shuttle);
        switch (row.reached) {
        case Reached::BeepBefore:
            return target.inTest - 1;
        case Reached::TwoBefore:
            return std::max(0, target.inTest - 2);
        case Reached::BeforePause:
            return target.inTest - 1; // the restarted shuttle is still this one
        case Reached::FinalScore:
            break;
        }
        return total;
    }

    struct Outcome {
        PupilId pupil;
        MarkOutcome got;
        MarkOutcome expected;
    };
    static inline Timeline* timeline = nullptr;
    static inline TestSession* session = nullptr;
    static inline std::vector<Outcome> outcomes;
};

TEST_F(WholeTest, TheTimelineIsTheProgramsTest) {
    // Hand-worked: stage 1 beeps at 9, 18, … 63 s (the minute tick at 60 s lets
    // the shuttle in progress finish at stage 1's pace), so it has 7 shuttles.
    EXPECT_EQ(timeline->shuttlesInStage(1), 7);
    EXPECT_EQ(timeline->beep(1, -1).dueNs, T0 + 63 * Sec);
    EXPECT_EQ(timeline->beep(2, 1).dueNs, T0 + 71'500 * Ms);
    // 20 stages of a minute plus the two pauses' lost and paused time.
    EXPECT_EQ(timeline->beeps.back().stage, 20);
    EXPECT_GT(timeline->endNs, T0 + 1200 * Sec);
    EXPECT_EQ(session->phase(), SessionPhase::Ended);
    EXPECT_EQ(session->shuttlesSoFar(), static_cast<int>(timeline->beeps.size()));
    for (const Outcome& o : outcomes)
        EXPECT_EQ(o.got, o.expected) << "pupil " << o.pupil;
}

TEST_P(WholeTest, ScoreFollowsTheRule) {
    const MarkRow& row = GetParam();
    const auto index = std::find_if(std::begin(WholeTestRows), std::end(WholeTestRows),
                                    [&](const MarkRow& r) { return r.name == row.name; }) -
                       std::begin(WholeTestRows);
    const PupilResult result = session->result(static_cast<PupilId>(index));
    const bool finished = row.reached == Reached::FinalScore;
    const Expected expected = expectedFor(*timeline, expectedShuttles(row), finished);

    EXPECT_EQ(result.status, finished ? PupilStatus::Finished : PupilStatus::Out);
    EXPECT_EQ(result.warned, row.where != Where::Unmarked);
    EXPECT_EQ(result.shuttles, expected.shuttles);
    EXPECT_EQ(result.score().toStdString(), expected.score);
    EXPECT_EQ(result.distanceMetres, 20 * expected.shuttles);
    EXPECT_EQ(result.lastCompletedStage, expected.completed);
    if (expected.completed) {
        EXPECT_DOUBLE_EQ(*result.lastCompletedSpeedKmh, speedKmh(*expected.completed));
    } else {
        EXPECT_FALSE(result.lastCompletedSpeedKmh);
    }
    EXPECT_DOUBLE_EQ(result.stageReachedSpeedKmh, speedKmh(result.stage));
}

INSTANTIATE_TEST_SUITE_P(Marks, WholeTest, ::testing::ValuesIn(WholeTestRows),
                         [](const auto& row) { return std::string(row.param.name); });

// The scoreboard's "Shuttle k of m", followed through the whole test: wherever no
// pause is still to come in the stage, m is what the stage turns out to have.
TEST(StageProgress, PredictsEachStagesShuttles) {
    const Timeline t = runTest(WholeTestPauses);
    TestSession session(schedule());
    EXPECT_FALSE(session.stageProgress());
    int checked = 0;
    for (const Timeline::Event& e : t.events) {
        feed(session, e);
        const auto progress = session.stageProgress();
        if (e.kind == Timeline::Event::Ended) {
            EXPECT_FALSE(progress);
            continue;
        }
        ASSERT_TRUE(progress);
        // The shuttle being run is the next beep's.
        const auto next = std::find_if(t.beeps.begin(), t.beeps.end(),
                                       [&](const Beep& b) { return b.dueNs > e.ns; });
        if (next == t.beeps.end() || e.kind == Timeline::Event::Paused)
            continue;
        SCOPED_TRACE(std::to_string(next->stage) + "." + std::to_string(next->inStage));
        EXPECT_EQ(progress->stage, next->stage);
        EXPECT_EQ(progress->shuttle, next->inStage);
        const std::int64_t stageEnd = t.beep(next->stage, -1).dueNs;
        const bool pauseAhead = std::any_of(t.pauses.begin(), t.pauses.end(), [&](const auto& p) {
            return p.first > e.ns && p.first < stageEnd;
        });
        if (!pauseAhead) {
            EXPECT_EQ(progress->shuttles, t.shuttlesInStage(next->stage));
            ++checked;
        }
    }
    EXPECT_GT(checked, 200);
}

// A few scores worked out by hand, so the timeline above is not the only oracle.
TEST(Scoring, HandWorkedScoresInStageOne) {
    TestSession session(schedule());
    session.started(1, T0);
    for (int n = 1; n <= 3; ++n)
        session.shuttleEnded(1, n, n, T0 + n * 9 * Sec);
    // 22 s: first half of the 3rd shuttle (18–27 s): missed the beep at 18 s.
    EXPECT_EQ(session.mark(1, T0 + 20 * Sec), MarkOutcome::Warning);
    EXPECT_EQ(session.mark(1, T0 + 22 * Sec), MarkOutcome::Out);
    // 23 s: second half (from 22.5 s): reached the beep at 18 s.
    session.mark(2, T0 + 20 * Sec);
    session.mark(2, T0 + 23 * Sec);
    EXPECT_EQ(session.result(1).score(), QStringLiteral("1.1"));
    EXPECT_EQ(session.result(1).distanceMetres, 20);
    EXPECT_EQ(session.result(2).score(), QStringLiteral("1.2"));
    EXPECT_EQ(session.result(2).distanceMetres, 40);
    EXPECT_EQ(session.result(2).lastCompletedStage, std::nullopt);
    EXPECT_DOUBLE_EQ(session.result(2).stageReachedSpeedKmh, 8.0);
    EXPECT_EQ(session.outCount(), 2);
}

// The tap reaches the session before the signal of a beep due before it: the
// score is worked out again once the signal is in.
TEST(Scoring, ATapBeforeTheBeepsSignalIsScoredAgainstThatBeep) {
    TestSession session(schedule());
    session.started(1, T0);
    session.shuttleEnded(1, 1, 1, T0 + 9 * Sec);
    session.mark(7, T0 + 10 * Sec);
    session.mark(7, T0 + 19 * Sec); // 1 s after the beep due at 18 s, signalled late
    session.shuttleEnded(1, 2, 2, T0 + 18 * Sec);
    EXPECT_EQ(session.result(7).score(), QStringLiteral("1.1"));
}

// A tap taken in before the end's signal, timed after the end: the pupil ran to
// the end and gets the final score. Events outside the test change nothing.
TEST(Scoring, ATapTimedAfterTheEndCountsAsFinishing) {
    TestSession session(schedule());
    session.shuttleEnded(1, 1, 1, T0 - 1 * Sec); // free-running beeps before a start
    session.started(1, T0);
    session.started(1, T0 + 1 * Sec); // a session is one test
    session.shuttleEnded(1, 1, 1, T0 + 9 * Sec);
    session.shuttleEnded(1, 2, 2, T0 + 18 * Sec);
    session.mark(4, T0 + 1 * Sec);
    EXPECT_EQ(session.mark(4, T0 + 21 * Sec), MarkOutcome::Out);
    session.stopped(T0 + 20 * Sec);
    session.shuttleEnded(1, 3, 3, T0 + 27 * Sec);
    session.resumed(T0 + 28 * Sec);
    const PupilResult r = session.result(4);
    EXPECT_EQ(r.status, PupilStatus::Finished);
    EXPECT_EQ(r.score(), QStringLiteral("1.2"));
    EXPECT_EQ(session.outCount(), 0);
    EXPECT_EQ(session.phase(), SessionPhase::Stopped);
}

// Undo and correction on a short test that is then stopped part-way.
TEST(Scoring, UndoAndCorrection) {
    TestSession session(schedule());
    EXPECT_EQ(session.mark(1, T0), MarkOutcome::NoTest);
    session.started(1, T0);
    EXPECT_EQ(session.mark(1, T0 - 1), MarkOutcome::BeforeStart);
    for (int n = 1; n <= 5; ++n)
        session.shuttleEnded(1, n, n, T0 + n * 9 * Sec);
    const PupilId anna = 1, ben = 2, cleo = 3;
    session.mark(anna, T0 + 10 * Sec);
    session.mark(anna, T0 + 43 * Sec); // second half of 36–45 s: reached 1.4
    session.mark(ben, T0 + 11 * Sec);
    session.mark(ben, T0 + 37 * Sec); // the wrong tile
    EXPECT_EQ(session.result(ben).shuttles, 3);
    EXPECT_EQ(session.mark(ben, T0 + 38 * Sec), MarkOutcome::AlreadyOut);

    // Undo takes back Ben's out mark only: he runs on with his warning.
    const auto undone = session.undoLastMark();
    ASSERT_TRUE(undone);
    EXPECT_EQ(undone->pupil, ben);
    EXPECT_EQ(undone->kind, TapKind::Out);
    EXPECT_EQ(session.result(ben).status, PupilStatus::Running);
    EXPECT_TRUE(session.result(ben).warned);
    EXPECT_EQ(session.result(anna).status, PupilStatus::Out);

    // No correction on a pupil still running; ±1 only.
    EXPECT_FALSE(session.setCorrection(ben, 1));
    EXPECT_FALSE(session.setCorrection(anna, 2));
    EXPECT_TRUE(session.setCorrection(anna, -1));
    EXPECT_EQ(session.result(anna).score(), QStringLiteral("1.3"));
    EXPECT_EQ(session.result(anna).shuttles, 3);
    EXPECT_EQ(session.result(anna).correction, -1);
    EXPECT_TRUE(session.setCorrection(anna, 1)); // replaces, does not add up
    EXPECT_EQ(session.result(anna).score(), QStringLiteral("1.5"));

    session.stopped(T0 + 47 * Sec);
    EXPECT_EQ(session.phase(), SessionPhase::Stopped);
    EXPECT_EQ(session.mark(cleo, T0 + 48 * Sec), MarkOutcome::AfterEnd);
    // Stopped after 1.5: Ben and Cleo finish on it; stage 1 was not completed.
    for (const PupilId pupil : {ben, cleo}) {
        const PupilResult r = session.result(pupil);
        EXPECT_EQ(r.status, PupilStatus::Finished);
        EXPECT_EQ(r.score(), QStringLiteral("1.5"));
        EXPECT_EQ(r.lastCompletedStage, std::nullopt);
    }
    // A finisher cannot be credited past the last beep, nor anyone below nothing.
    EXPECT_FALSE(session.setCorrection(cleo, 1));
    EXPECT_TRUE(session.setCorrection(cleo, -1));
    EXPECT_EQ(session.result(cleo).shuttles, 4);

    // Undoing Anna's out mark after the stop drops her correction: she finishes.
    session.undoLastMark(); // Ben's warning
    const auto annaOut = session.undoLastMark();
    ASSERT_TRUE(annaOut);
    EXPECT_EQ(annaOut->pupil, anna);
    EXPECT_EQ(session.result(anna).correction, 0);
    EXPECT_EQ(session.result(anna).shuttles, 5);
    EXPECT_FALSE(session.result(ben).warned);
}

// Stopped just after a stage's last beep: only the announcement that came before
// that beep says the stage was completed, and that the shuttle now running has
// the next stage's pace (8.5 s, half at 4.25 s).
TEST(Scoring, TheAnnouncementMarksAStagesLastShuttle) {
    TestSession session(schedule());
    session.started(1, T0);
    for (int n = 1; n <= 7; ++n) {
        if (n == 7)
            session.stageAnnounced(2, T0 + 60 * Sec); // the minute tick
        session.shuttleEnded(1, n, n, T0 + n * 9 * Sec);
    }
    const std::int64_t lastBeep = T0 + 63 * Sec;
    session.mark(1, T0 + 1 * Sec);
    session.mark(1, lastBeep + 4'300 * Ms); // second half at 8.5 s, first half at 9 s
    session.mark(2, T0 + 1 * Sec);
    session.mark(2, lastBeep + 4'200 * Ms);
    session.stopped(lastBeep + 5 * Sec);
    EXPECT_EQ(session.result(1).score(), QStringLiteral("1.7"));
    EXPECT_EQ(session.result(1).lastCompletedStage, 1);
    EXPECT_EQ(session.result(2).score(), QStringLiteral("1.6"));
    EXPECT_EQ(session.result(2).lastCompletedStage, std::nullopt);
    const PupilResult finisher = session.result(3);
    EXPECT_EQ(finisher.status, PupilStatus::Finished);
    EXPECT_EQ(finisher.score(), QStringLiteral("1.7"));
    EXPECT_EQ(finisher.lastCompletedStage, 1);
    EXPECT_DOUBLE_EQ(*finisher.lastCompletedSpeedKmh, 8.0);
}

// Opened while a test runs: the properties say stage 7 (6.6 s shuttles), 3 of
// its shuttles and 40 of the test ended, the last at J.
TEST(Scoring, JoiningATestAlreadyRunning) {
    const std::int64_t J = T0 + 400 * Sec, shuttle = 6'600 * Ms;
    TestSession session(schedule());
    session.joined(7, 3, 40, J, false, J + 1 * Sec);
    EXPECT_EQ(session.phase(), SessionPhase::Running);
    EXPECT_EQ(session.mark(1, J - 1), MarkOutcome::BeforeStart);
    session.shuttleEnded(7, 4, 41, J + shuttle);
    for (const PupilId pupil : {1, 2, 3})
        session.mark(pupil, J + 1);
    session.mark(1, J + shuttle + 1 * Sec); // first half after 7.4: missed it
    session.mark(2, J + 1 * Sec);           // first half after 7.3: missed it
    session.mark(3, J + 4 * Sec);           // second half: reached 7.3
    EXPECT_EQ(session.result(1).score(), QStringLiteral("7.3"));
    EXPECT_EQ(session.result(2).score(), QStringLiteral("7.2"));
    EXPECT_EQ(session.result(2).shuttles, 39);
    EXPECT_EQ(session.result(2).lastCompletedStage, 6);
    EXPECT_EQ(session.result(3).score(), QStringLiteral("7.3"));
    // 7.1 is the lowest known; below it the stage before would need its count.
    EXPECT_TRUE(session.setCorrection(2, -1));
    EXPECT_EQ(session.result(2).score(), QStringLiteral("7.1"));
    EXPECT_EQ(session.result(2).distanceMetres, 38 * 20);

    // Joined in a stage's first shuttle, paused: the stage before is completed.
    TestSession paused(schedule());
    paused.joined(8, 0, 47, J, true, J + 2 * Sec);
    EXPECT_EQ(paused.phase(), SessionPhase::Paused);
    paused.mark(5, J + 3 * Sec);
    paused.mark(5, J + 4 * Sec);
    EXPECT_EQ(paused.result(5).shuttles, 47);
    EXPECT_EQ(paused.result(5).lastCompletedStage, 7);
    EXPECT_FALSE(paused.setCorrection(5, -1));
}

TEST(Scoring, NoBeepReachedScoresNothing) {
    TestSession session(schedule());
    session.started(1, T0);
    session.mark(1, T0 + 1 * Sec);
    session.mark(1, T0 + 8 * Sec);
    EXPECT_FALSE(session.setCorrection(1, -1));
    EXPECT_EQ(session.result(1).shuttles, 0);
    EXPECT_EQ(session.result(1).score(), QStringLiteral("1.0"));
    EXPECT_EQ(session.result(1).distanceMetres, 0);
}

TEST(Scoring, TheRuleIsStatedInOneText) {
    const QString rule = QString::fromUtf8(ScoringRuleText);
    for (const char* words :
         {"first half", "second half", "exactly on a beep", "pause", "stopped or ends", "7.4"})
        EXPECT_TRUE(rule.contains(QLatin1String(words))) << words;
}

} // namespace
