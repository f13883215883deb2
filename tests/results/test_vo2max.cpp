// SPDX-License-Identifier: GPL-3.0-or-later
#include "StageSpeed.h"
#include "Vo2Max.h"

#include <gtest/gtest.h>

#include <optional>
#include <ostream>

namespace {

// Checks the test's arithmetic against values worked by hand: the VO2max estimate for a speed and
// age, the speed and shuttle time of a stage, ages in whole years, and the wording of the note.
// The estimate's cases sit in one table, where a row without an expected value stands for an age
// that must be refused. The other tests call their functions directly and share no state.
struct Vo2Row {
    const char* name;
    double speedKmh;
    int age;
    std::optional<double> expected; // worked by hand, to 4 decimals
    Vo2MaxFormula formula;
};

// GoogleTest finds this by argument-dependent lookup and prints the row's name in a failure
// instead of its raw bytes.
void PrintTo(const Vo2Row& row, std::ostream* os) {
    *os << row.name;
}

// clang-format off
const Vo2Row Vo2Rows[] = {
    // 31.025 + 3.238·8 − 3.248·10 + 0.1536·8·10 = 31.025 + 25.904 − 32.48 + 12.288
    {"Child10AtStage1Speed",   8.0, 10, 36.737,  Vo2MaxFormula::Children},
    // 31.025 + 25.904 − 19.488 + 7.3728: the youngest age the regression takes
    {"Child6",                 8.0,  6, 44.8138, Vo2MaxFormula::Children},
    // 31.025 + 38.856 − 38.976 + 22.1184
    {"Child12At12Kmh",        12.0, 12, 53.0234, Vo2MaxFormula::Children},
    // 31.025 + 32.38 − 58.464 + 27.648: 18 is still a child for the formula
    {"Boundary18",            10.0, 18, 32.589,  Vo2MaxFormula::Children},
    // 6.0·10 − 24.4: a year older, the adults' formula
    {"Boundary19",            10.0, 19, 35.6,    Vo2MaxFormula::Adults},
    // 6.0·12 − 24.4
    {"Adult40",               12.0, 40, 47.6,    Vo2MaxFormula::Adults},
    {"Below6Refused",          8.0,  5, std::nullopt, Vo2MaxFormula::Children},
};
// clang-format on

class Vo2Max : public ::testing::TestWithParam<Vo2Row> {};

TEST_P(Vo2Max, MatchesTheHandWorkedValue) {
    const Vo2Row& row = GetParam();
    const auto estimate = legerVo2Max(row.speedKmh, row.age);
    ASSERT_EQ(estimate.has_value(), row.expected.has_value());
    if (!estimate)
        return;
    // The comparison and early return above leave only rows that have an expected value to
    // dereference. The tolerance can be this tight because the sums end within four decimals:
    // 44.8138 is exact, not rounded.
    EXPECT_NEAR(estimate->mlPerKgMin, *row.expected, 1e-9);
    EXPECT_EQ(estimate->formula, row.formula);
}

INSTANTIATE_TEST_SUITE_P(Leger1988, Vo2Max, ::testing::ValuesIn(Vo2Rows),
                         [](const auto& row) { return std::string(row.param.name); });

// Asks the children's formula directly, since legerVo2Max goes over to the adults' one at 19 and
// would return a value there.
TEST(Vo2MaxChild, RefusesAgesOutside6To18) {
    EXPECT_FALSE(legerChildVo2Max(10.0, 5));
    EXPECT_FALSE(legerChildVo2Max(10.0, 19));
    EXPECT_FALSE(legerChildVo2Max(10.0, 45));
    EXPECT_TRUE(legerChildVo2Max(10.0, 6));
    EXPECT_TRUE(legerChildVo2Max(10.0, 18));
}

TEST(StageSpeed, ComesFromThisProgramsSchedule) {
    StageIntervalTable schedule;
    schedule.fill();
    // 20 m in the stage's shuttle time: 72 / seconds km/h.
    EXPECT_DOUBLE_EQ(stageSpeedKmh(schedule, 1), 8.0);   // 9.0 s
    EXPECT_DOUBLE_EQ(stageSpeedKmh(schedule, 5), 10.0);  // 7.2 s
    EXPECT_DOUBLE_EQ(stageSpeedKmh(schedule, 9), 12.0);  // 6.0 s
    EXPECT_DOUBLE_EQ(stageSpeedKmh(schedule, 14), 14.4); // 5.0 s
    // At 4.1 s a shuttle the speed has no short decimal, so the quotient itself is the expected
    // value.
    EXPECT_DOUBLE_EQ(stageSpeedKmh(schedule, 20), 72.0 / 4.1);
    EXPECT_EQ(shuttleNs(schedule, 4), 7'600'000'000);
}

TEST(AgeInYears, CountsWholeYearsToTheDay) {
    struct Row {
        QDate birth, on;
        int years;
    };
    const Row rows[] = {
        {{2012, 5, 14}, {2026, 5, 14}, 14}, // the birthday itself
        {{2012, 5, 14}, {2026, 5, 13}, 13}, // the day before
        {{2012, 5, 14}, {2026, 12, 31}, 14},
        {{2012, 2, 29}, {2027, 2, 28}, 14}, // no 29 February: the birthday is 1 March
        {{2012, 2, 29}, {2027, 3, 1}, 15},
        {{2012, 2, 29}, {2028, 2, 29}, 16},
    };
    // A failed EXPECT does not stop the loop, so the dates are printed to tell which row it was.
    for (const Row& row : rows)
        EXPECT_EQ(ageInYears(row.birth, row.on), row.years)
            << row.birth.toString(Qt::ISODate).toStdString() << " on "
            << row.on.toString(Qt::ISODate).toStdString();
}

TEST(Vo2MaxNote, SaysTheEstimateAssumesThisSchedule) {
    const QString note = QString::fromUtf8(Vo2MaxNote);
    EXPECT_TRUE(note.contains(QStringLiteral("Léger")));
    EXPECT_TRUE(note.contains(QStringLiteral("assumes this program's schedule")));
}

} // namespace
