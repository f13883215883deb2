// SPDX-License-Identifier: GPL-3.0-or-later
#include "LogFormat.h"

#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <cstdint>
#include <limits>

namespace {

// Pins down the exact text that the log's number formatters give, character for character. Tables
// pair an input with its expected text, and a loop runs each through formatScientific, formatFixed
// or formatInteger; the two booleans are checked directly. Rounding is the main concern: exact
// ties go away from zero, while values just below a tie must go down. The tests share only the
// constants and the helper here, so they can run in any order.
constexpr long double Inf = std::numeric_limits<long double>::infinity();
constexpr long double NaN = std::numeric_limits<long double>::quiet_NaN();

// OneUs as the clock computes it: the frequency times 0.000001 in extended
// precision, kept as a double.
double oneUs(std::int64_t frequency) {
    // The product is narrowed to double before it is returned, so the table tests the value after
    // that loss of precision. For 3579545 the double lies so near 3.579545 that six decimals still
    // print it exactly.
    return static_cast<double>(static_cast<long double>(frequency) * 0.000001L);
}

} // namespace

TEST(LogFormat, ScientificField) {
    struct Row {
        const char* name;
        // Must stay long double: the largest and smallest values below lie outside a double's
        // range. Those two rows also expect the x87 80-bit format, whose smallest value is about
        // 3.6E-4951.
        long double value;
        const char* text;
    };
    // Each text is 23 characters wide: a blank or minus, fifteen significant digits, then E, a
    // sign and four exponent digits. Infinities and Nan are padded on the left to the same width.
    const Row rows[] = {
        {"counter frequency", 3579545.0L, " 3.57954500000000E+0006"},
        {"nanosecond counter", 1e9L, " 1.00000000000000E+0009"},
        {"zero", 0.0L, " 0.00000000000000E+0000"},
        {"negative zero is zero", -0.0L, " 0.00000000000000E+0000"},
        {"a shuttle time", 9.00293221624536L, " 9.00293221624536E+0000"},
        {"one second", 1.0L, " 1.00000000000000E+0000"},
        {"negative", -2.5L, "-2.50000000000000E+0000"},
        {"negative shuttle", -0.000123456789012345678L, "-1.23456789012346E-0004"},
        {"exponent below zero", 0.001L, " 1.00000000000000E-0003"},
        {"0.1 is not exact but rounds to it", 0.1L, " 1.00000000000000E-0001"},
        // 16th digit 5 with nothing after it: away from zero, not to even.
        {"exact tie rounds up", 100000000000002.5L, " 1.00000000000003E+0014"},
        {"exact negative tie rounds down", -100000000000002.5L, "-1.00000000000003E+0014"},
        {"tie on an even digit", 100000000000000.5L, " 1.00000000000001E+0014"},
        // One unit below the tie: its 16 digits print as ...0025 when rounded,
        // so rounding a rounded printout again would go the wrong way.
        {"just below a tie", std::nextafter(100000000000002.5L, 0.0L), " 1.00000000000002E+0014"},
        {"rounding carries into the exponent", 999999999999999.5L, " 1.00000000000000E+0015"},
        {"largest count", static_cast<long double>(INT64_MAX), " 9.22337203685478E+0018"},
        {"smallest count", static_cast<long double>(INT64_MIN), "-9.22337203685478E+0018"},
        {"largest value", std::numeric_limits<long double>::max(), " 1.18973149535723E+4932"},
        {"smallest value", std::numeric_limits<long double>::denorm_min(),
         " 3.64519953188247E-4951"},
        {"plus infinity", Inf, "                   +Inf"},
        {"minus infinity", -Inf, "                   -Inf"},
        {"not a number", NaN, "                    Nan"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(formatScientific(row.value), row.text);
    }
}

TEST(LogFormat, FixedField) {
    struct Row {
        const char* name;
        long double value;
        // A minimum, not a limit: 10.000000 takes nine characters in a field of 8 and is written
        // whole.
        int width;
        int decimals;
        const char* text;
    };
    // The float literals widen without regaining digits, so 7.6f arrives slightly below 7.6 and
    // must still round up to it. Unlike the scientific field, which drops the sign of negative
    // zero, -0.04 at one decimal keeps its minus.
    const Row rows[] = {
        {"OneUs at 3579545", oneUs(3579545), 8, 6, "3.579545"},
        {"OneUs at 10000000 is wider than its field", oneUs(10000000), 8, 6, "10.000000"},
        {"OneUs at 1000000000", oneUs(1000000000), 8, 6, "1000.000000"},
        {"OneUs without a counter", oneUs(0), 8, 6, "0.000000"},
        {"OneUs at 999999", oneUs(999999), 8, 6, "0.999999"},
        {"padded on the left", 1.5L, 8, 6, "1.500000"},
        {"padded with blanks", 1.5L, 6, 1, "   1.5"},
        {"stage 1 interval", 9.0f, 2, 1, "9.0"},
        {"stage 4 interval, 7.6 held as 7.5999999", 7.6f, 2, 1, "7.6"},
        {"stage 20 interval", 4.1f, 2, 1, "4.1"},
        {"tie rounds away from zero", 0.25L, 4, 1, " 0.3"},
        {"negative tie rounds away from zero", -0.25L, 5, 1, " -0.3"},
        // 0.35f is 0.3499999940...: below the tie, though it prints as 0.35.
        {"just below a tie", 0.35f, 2, 1, "0.3"},
        {"rounding adds a digit", 9.96L, 2, 1, "10.0"},
        {"negative below one", -0.75L, 2, 1, "-0.8"},
        {"negative that rounds to zero keeps its sign", -0.04L, 2, 1, "-0.0"},
        {"no decimals", 2.5L, 3, 0, "  3"},
        {"large value written whole", 123456789012.0L, 2, 1, "123456789012.0"},
        {"infinity", Inf, 8, 6, "    +Inf"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(formatFixed(row.value, row.width, row.decimals), row.text);
    }
}

TEST(LogFormat, IntegerAndBoolean) {
    struct Row {
        int value;
        const char* text;
    };
    // INT_MIN has no positive counterpart in int, so code that negates first and then prints
    // digits would overflow on it.
    const Row rows[] = {{0, "0"},
                        {1, "1"},
                        {21, "21"},
                        {887, "887"},
                        {-5, "-5"},
                        {INT_MAX, "2147483647"},
                        {INT_MIN, "-2147483648"}};
    for (const Row& row : rows)
        EXPECT_EQ(formatInteger(row.value), row.text) << row.value;
    EXPECT_EQ(formatBoolean(true), "TRUE");
    EXPECT_EQ(formatBoolean(false), "FALSE");
}
