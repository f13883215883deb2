// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QDate>

#include <optional>

// Estimated maximal oxygen uptake (ml·kg⁻¹·min⁻¹) from the shuttle run, by the
// regressions of Léger, Mercier, Gadoury and Lambert (1988, J Sports Sci 6:93–101).
// S is the running speed in km/h of the stage the pupil reached: the paper takes
// "the last stage number announced" when the runner can no longer follow the pace.
// A is the age in whole years on the day of the test.

enum class Vo2MaxFormula { Children, Adults };

struct Vo2MaxEstimate {
    double mlPerKgMin = 0.0;
    Vo2MaxFormula formula = Vo2MaxFormula::Children;
};

inline constexpr int Vo2MaxChildMinAge = 6;
inline constexpr int Vo2MaxChildMaxAge = 18;

// 31.025 + 3.238·S − 3.248·A + 0.1536·S·A; no value outside ages 6 to 18, where
// the regression was never fitted.
std::optional<double> legerChildVo2Max(double speedKmh, int ageYears);

// 6.0·S − 24.4.
double legerAdultVo2Max(double speedKmh);

// The children's formula from 6 to 18, the adults' above 18, none below 6.
std::optional<Vo2MaxEstimate> legerVo2Max(double speedKmh, int ageYears);

// Whole years from birth to the given day; a 29 February birthday comes on
// 1 March in other years.
int ageInYears(QDate birth, QDate on);

// Shown wherever an estimate is: the regression was fitted to the original test's
// speeds (8.5 km/h, then 0.5 km/h more each minute), not to this program's schedule.
inline constexpr char Vo2MaxNote[] =
    "VO2max (ml/kg/min) is estimated by Léger et al. (1988) from the speed of the stage "
    "reached in this program's schedule (20 m per shuttle time) and the age in whole years: "
    "31.025 + 3.238·S − 3.248·A + 0.1536·S·A for ages 6 to 18, 6.0·S − 24.4 above 18. The "
    "formulas were fitted to the original test's speeds; the estimate assumes this program's "
    "schedule and is comparable only between tests run with it.";
