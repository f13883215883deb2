// SPDX-License-Identifier: GPL-3.0-or-later
#include "Vo2Max.h"

// Turns a running speed and an age into an oxygen uptake estimate tagged with the formula behind
// it: ages past the children's maximum take the adult line, ages below their minimum give nothing.
std::optional<double> legerChildVo2Max(double speedKmh, int ageYears) {
    if (ageYears < Vo2MaxChildMinAge || ageYears > Vo2MaxChildMaxAge)
        return std::nullopt;
    const double age = ageYears;
    return 31.025 + 3.238 * speedKmh - 3.248 * age + 0.1536 * speedKmh * age;
}

double legerAdultVo2Max(double speedKmh) {
    return 6.0 * speedKmh - 24.4;
}

std::optional<Vo2MaxEstimate> legerVo2Max(double speedKmh, int ageYears) {
    if (ageYears > Vo2MaxChildMaxAge)
        return Vo2MaxEstimate{legerAdultVo2Max(speedKmh), Vo2MaxFormula::Adults};
    if (const auto child = legerChildVo2Max(speedKmh, ageYears))
        return Vo2MaxEstimate{*child, Vo2MaxFormula::Children};
    return std::nullopt;
}

int ageInYears(QDate birth, QDate on) {
    int years = on.year() - birth.year();
    // The birthday is still ahead this year: born 2012-09-15, on 2024-09-14 gives 12, less one, so
    // 11.
    if (on.month() < birth.month() || (on.month() == birth.month() && on.day() < birth.day()))
        --years;
    return years;
}
