// Numbers and dates as the run writes them into log lines and reads them
// from settings and variables.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace zorve {

// A real in its shortest plain decimal form that reads back to the same
// value: 2.5 -> "2.5", 8 -> "8", 0.0001 -> "0.0001" (no exponent).
std::string RealText(double value);

// A 32-bit integer in plain decimal.
std::string IntText(std::int32_t value);

// A day number as day.month.year, day and month with two digits and the year
// with four: "05.03.2026". Day numbers with no date give "00.00.0000".
std::string DateText(std::int32_t day_number);

// A decimal text divided by 100 in decimal arithmetic, then rounded once to
// the nearest real: "5000" -> 50, "33.3" -> 0.333. The text is an optional
// sign, digits and an optional decimal point with more digits, blanks around
// it allowed. A blank text, or one that is not such a number, gives 0.
double DecimalTextDividedBy100(std::string_view text);

// A decimal text (as above) converted to a 32-bit whole number: the fraction
// is dropped (toward zero) and values beyond the 32-bit range are held at its
// ends. A blank text, or one that is not a number, gives 0.
std::int32_t DecimalTextToInt32(std::string_view text);

}  // namespace zorve
