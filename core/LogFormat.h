// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <string>

// The number forms of the run log. Every form is plain ASCII with '.' as the
// decimal separator, whatever the locale, and rounds the exact binary value with
// a 5 in the first dropped digit rounding away from zero.

// Decimal digits, "-" before a negative value, nothing else.
std::string formatInteger(int value);

// "TRUE" or "FALSE".
std::string formatBoolean(bool value);

// Exactly 23 characters: sign position ('-' or blank), one digit, '.', 14 digits,
// 'E', exponent sign and four exponent digits, e.g. " 3.57954500000000E+0006".
// Infinities and NaN are "+Inf", "-Inf" and "Nan", right-aligned.
std::string formatScientific(long double value);

// The value with `decimals` decimals, padded with blanks on the left to `width`;
// a longer text is never cut. A negative value keeps its '-' even when it rounds
// to zero. With no decimals there is no decimal point.
std::string formatFixed(long double value, int width, int decimals);
