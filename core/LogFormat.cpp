// SPDX-License-Identifier: GPL-3.0-or-later
#include "LogFormat.h"

#include <algorithm>
#include <bit>
#include <cassert>
#include <charconv>
#include <cmath>
#include <cstdint>

namespace {

// log10(2) and log10(5), rounded up, for digit-count bounds.
constexpr double Log10Of2 = 0.30103;
constexpr double Log10Of5 = 0.69898;

// How many digits it takes to print a finite, non-zero long double exactly.
// Written as M * 2^k with M odd, the value has as many significant digits as
// the integer M * 5^-k (k < 0) or M * 2^k (k >= 0), and -k digits after the
// point. Rounding only ever happens on these exact digits, never on a
// rounded-off printout, so a 5 in the dropped digit really means "half or more".
struct ExactSize {
    int significant;
    int fractional;
    int integral;
};

ExactSize exactSize(long double magnitude) {
    int exponent = 0;
    const long double fraction = std::frexp(magnitude, &exponent);
    auto mantissa = static_cast<std::uint64_t>(std::ldexp(fraction, 64));
    const int zeros = std::countr_zero(mantissa);
    mantissa >>= zeros;
    const int power = exponent - 64 + zeros;
    const int bits = static_cast<int>(std::bit_width(mantissa));
    const int integral = std::max(1, static_cast<int>(exponent * Log10Of2) + 2);
    if (power >= 0)
        return {static_cast<int>((bits + power) * Log10Of2) + 2, 0, integral};
    return {static_cast<int>(bits * Log10Of2 + -power * Log10Of5) + 2, -power, integral};
}

// Adds one unit in the last place of a run of decimal digits (a '.' is skipped).
// Returns true when the carry ran out of the first digit, i.e. all were 9.
bool incrementDigits(std::string& digits) {
    for (auto it = digits.rbegin(); it != digits.rend(); ++it) {
        if (*it == '.')
            continue;
        if (*it != '9') {
            ++*it;
            return false;
        }
        *it = '0';
    }
    return true;
}

std::string padLeft(std::string text, int width) {
    if (static_cast<int>(text.size()) < width)
        text.insert(0, static_cast<std::size_t>(width) - text.size(), ' ');
    return text;
}

std::string nonFinite(long double value) {
    if (std::isnan(value))
        return "Nan";
    return value < 0 ? "-Inf" : "+Inf";
}

// std::to_chars never looks at the locale, unlike printf and iostreams.
std::string toChars(long double value, std::chars_format format, int precision, int size) {
    std::string text(static_cast<std::size_t>(size), '\0');
    const auto [end, error] =
        std::to_chars(text.data(), text.data() + text.size(), value, format, precision);
    assert(error == std::errc());
    text.resize(static_cast<std::size_t>(end - text.data()));
    return text;
}

} // namespace

std::string formatInteger(int value) {
    char text[16];
    const auto [end, error] = std::to_chars(std::begin(text), std::end(text), value);
    assert(error == std::errc());
    return std::string(text, end);
}

std::string formatBoolean(bool value) {
    return value ? "TRUE" : "FALSE";
}

std::string formatScientific(long double value) {
    constexpr int Width = 23;
    constexpr int Digits = 15;
    if (!std::isfinite(value))
        return padLeft(nonFinite(value), Width);
    if (value == 0)
        return " 0.00000000000000E+0000";

    const long double magnitude = std::fabs(value);
    const int precision = std::max(exactSize(magnitude).significant, Digits);
    // "d.ddd...de-xxxx": the digits before and after the point, then the exponent.
    const std::string exact =
        toChars(magnitude, std::chars_format::scientific, precision, precision + 16);
    std::string digits = exact.substr(0, 1) + exact.substr(2, Digits);
    const std::size_t e = exact.find('e');
    int exponent = 0;
    std::from_chars(exact.data() + e + 2, exact.data() + exact.size(), exponent);
    if (exact[e + 1] == '-')
        exponent = -exponent;

    const bool roundUp = digits.back() >= '5';
    digits.pop_back();
    if (roundUp && incrementDigits(digits)) {
        digits.front() = '1';
        ++exponent;
    }

    std::string text;
    text += value < 0 ? '-' : ' ';
    text += digits.front();
    text += '.';
    text.append(digits, 1);
    text += 'E';
    text += exponent < 0 ? '-' : '+';
    std::string power = formatInteger(std::abs(exponent));
    text.append(4 - std::min<std::size_t>(4, power.size()), '0');
    text += power;
    return text;
}

std::string formatFixed(long double value, int width, int decimals) {
    if (!std::isfinite(value))
        return padLeft(nonFinite(value), width);

    const long double magnitude = std::fabs(value);
    const ExactSize size = magnitude == 0 ? ExactSize{1, 0, 1} : exactSize(magnitude);
    const int precision = std::max(decimals + 1, size.fractional);
    std::string digits =
        toChars(magnitude, std::chars_format::fixed, precision, size.integral + precision + 8);
    digits.resize(digits.find('.') + 1 + static_cast<std::size_t>(decimals) + 1);

    const bool roundUp = digits.back() >= '5';
    digits.pop_back();
    if (decimals == 0)
        digits.pop_back();
    if (roundUp && incrementDigits(digits))
        digits.insert(0, 1, '1');
    if (value < 0)
        digits.insert(0, 1, '-');
    return padLeft(std::move(digits), width);
}
