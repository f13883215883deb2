// SPDX-License-Identifier: GPL-3.0-or-later
// The scoreboard's words: the main line in the banner's own word, the time into
// the test, the pupils still running, and what each phase of a test shows.
#include "ScoreboardLayout.h"
#include "ScoreboardState.h"
#include "ScoreboardText.h"

#include <gtest/gtest.h>

namespace {

struct MainLineCase {
    const char* name;
    StageProgress progress;
    // The whole line with its middle dot, which is outside ASCII; the test therefore reads it with
    // fromUtf8.
    const char* line;
};

class MainLine : public ::testing::TestWithParam<MainLineCase> {};

TEST_P(MainLine, SaysStageAndShuttleOfTheStage) {
    const MainLineCase& row = GetParam();
    // mainLine returns both halves joined by the dot, while the layout holds them in two slots
    // without it. For {7, 4, 9} the joined line is "Stage 7 · Shuttle 4 of 9", and the slots hold
    // "Stage 7" and "Shuttle 4 of 9".
    EXPECT_EQ(mainLine(row.progress), QString::fromUtf8(row.line));
    // Drawn as two lines, split at the dot, while the test runs and while paused.
    const QStringList halves = QString::fromUtf8(row.line).split(QStringLiteral(" \u00B7 "));
    // Stops the test before halves[0] and halves[1] are read, since a row written without the dot
    // and its spaces would split into a single piece.
    ASSERT_EQ(halves.size(), 2);
    for (SessionPhase phase : {SessionPhase::Running, SessionPhase::Paused}) {
        // The time and both pupil counts are left at zero because they feed other slots. Only the
        // phase and the progress matter to the two lines compared here.
        const ScoreboardLayout layout =
            layoutScoreboard({phase, row.progress, 0, 0, 0}, QSize(1280, 720));
        EXPECT_EQ(layout[ScoreboardSlot::Stage].text, halves[0]);
        EXPECT_EQ(layout[ScoreboardSlot::Shuttle].text, halves[1]);
    }
}

// Covers one and two digits in each number, and the last shuttle of a stage, where the shuttle
// equals the count: 11 of 11 must not run over into the next stage.
INSTANTIATE_TEST_SUITE_P(
    Progress, MainLine,
    ::testing::Values(MainLineCase{"first_shuttle", {1, 1, 7}, "Stage 1 \u00B7 Shuttle 1 of 7"},
                      MainLineCase{"mid_test", {7, 4, 9}, "Stage 7 \u00B7 Shuttle 4 of 9"},
                      MainLineCase{"last_of_stage", {9, 11, 11}, "Stage 9 \u00B7 Shuttle 11 of 11"},
                      MainLineCase{"two_digits", {12, 10, 12}, "Stage 12 \u00B7 Shuttle 10 of 12"},
                      MainLineCase{"last_stage", {20, 15, 15}, "Stage 20 \u00B7 Shuttle 15 of 15"}),
    [](const auto& row) { return std::string(row.param.name); });

struct TimeCase {
    std::int64_t seconds;
    const char* shown;
};

class TimeIntoTest : public ::testing::TestWithParam<TimeCase> {};

TEST_P(TimeIntoTest, IsMinutesAndTwoDigitSeconds) {
    // Minutes are not carried into hours: 3725 seconds is 62 times 60 plus 5, shown as "62:05".
    // Seconds are padded to two digits but minutes are not, so 9 gives "0:09", and a negative time
    // is shown as zero.
    EXPECT_EQ(timeIntoTest(GetParam().seconds), QString::fromLatin1(GetParam().shown));
}

// The rows on either side of a minute, 59 and 60, catch a carry made one second early or late. No
// naming function is given, so these cases are numbered in order and a new row in the middle
// renumbers those after it.
INSTANTIATE_TEST_SUITE_P(Seconds, TimeIntoTest,
                         ::testing::Values(TimeCase{0, "0:00"}, TimeCase{9, "0:09"},
                                           TimeCase{59, "0:59"}, TimeCase{60, "1:00"},
                                           TimeCase{605, "10:05"}, TimeCase{1200, "20:00"},
                                           TimeCase{3725, "62:05"},
                                           // a clock read just before the start
                                           TimeCase{-1, "0:00"}));

// Everything each phase shows, line by line ("" where nothing is drawn).
struct PhaseCase {
    const char* name;
    ScoreboardState state;
    const char* time;
    // Expected in the Paused slot, which holds either "PAUSED" or nothing.
    const char* status;
    // Expected in the Stage slot, with the next field expected in the Shuttle slot. They hold a
    // stage and a shuttle only while running or paused; in other phases the same two slots carry
    // words such as "Stopped" and "Test over".
    const char* first;
    const char* second;
    const char* pupils;
};

class WhatEachPhaseShows : public ::testing::TestWithParam<PhaseCase> {};

TEST_P(WhatEachPhaseShows, LineByLine) {
    const PhaseCase& row = GetParam();
    // Only the text of each slot is compared, not its font or place, so one window size is enough
    // for all the phases.
    const ScoreboardLayout layout = layoutScoreboard(row.state, QSize(1920, 1080));
    EXPECT_EQ(layout[ScoreboardSlot::Time].text, QString::fromUtf8(row.time));
    EXPECT_EQ(layout[ScoreboardSlot::Paused].text, QString::fromUtf8(row.status));
    EXPECT_EQ(layout[ScoreboardSlot::Stage].text, QString::fromUtf8(row.first));
    EXPECT_EQ(layout[ScoreboardSlot::Shuttle].text, QString::fromUtf8(row.second));
    EXPECT_EQ(layout[ScoreboardSlot::Pupils].text, QString::fromUtf8(row.pupils));
}

constexpr StageProgress Mid{7, 4, 9};

// The last two numbers of a state are the pupils still in and the size of the class. Whether the
// pupils line appears depends on the class size: 0 of 25 is still shown, while 0 of 0 leaves the
// line empty. Waiting shows only the class size, with "1 pupil" in the singular. Once the test is
// over, the time stays up and "running" becomes "finished".
INSTANTIATE_TEST_SUITE_P(
    Phases, WhatEachPhaseShows,
    ::testing::Values(PhaseCase{"waiting_with_a_class",
                                {SessionPhase::Waiting, std::nullopt, 0, 0, 25},
                                "",
                                "",
                                "Waiting for",
                                "Beep Test",
                                "25 pupils"},
                      PhaseCase{"waiting_with_one_pupil",
                                {SessionPhase::Waiting, std::nullopt, 0, 1, 1},
                                "",
                                "",
                                "Waiting for",
                                "Beep Test",
                                "1 pupil"},
                      PhaseCase{"waiting_without_a_class",
                                {SessionPhase::Waiting, std::nullopt, 0, 0, 0},
                                "",
                                "",
                                "Waiting for",
                                "Beep Test",
                                ""},
                      PhaseCase{"running",
                                {SessionPhase::Running, Mid, 372, 12, 25},
                                "6:12",
                                "",
                                "Stage 7",
                                "Shuttle 4 of 9",
                                "12 of 25 running"},
                      PhaseCase{"running_without_a_class",
                                {SessionPhase::Running, Mid, 372, 0, 0},
                                "6:12",
                                "",
                                "Stage 7",
                                "Shuttle 4 of 9",
                                ""},
                      PhaseCase{"paused",
                                {SessionPhase::Paused, Mid, 380, 12, 25},
                                "6:20",
                                "PAUSED",
                                "Stage 7",
                                "Shuttle 4 of 9",
                                "12 of 25 running"},
                      PhaseCase{"all_out",
                                {SessionPhase::Running, Mid, 400, 0, 25},
                                "6:40",
                                "",
                                "Stage 7",
                                "Shuttle 4 of 9",
                                "0 of 25 running"},
                      PhaseCase{"stopped",
                                {SessionPhase::Stopped, std::nullopt, 401, 3, 25},
                                "6:41",
                                "",
                                "Stopped",
                                "Test over",
                                "3 of 25 finished"},
                      PhaseCase{"ended",
                                {SessionPhase::Ended, std::nullopt, 1200, 1, 25},
                                "20:00",
                                "",
                                "STOP!",
                                "Test over",
                                "1 of 25 finished"}),
    [](const auto& row) { return std::string(row.param.name); });

} // namespace
