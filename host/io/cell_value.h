// One CSV cell as the value of one column, and back.
//
// A cell is taken as:
//   text  UTF-8 without NUL, every character with a single-byte
//         (Windows-1252) form, as many characters as the column holds at
//         most; a key text without trailing blanks. Kept exactly as written.
//   real  a decimal number: optional sign, digits with an optional
//         fraction, an optional exponent ("12", "-0.5", "1.5e3"); finite.
//         With a decimal comma the fraction follows a comma ("12,5") and a
//         point is refused (it may be a thousands separator: "1.250").
//   date  YYYY-MM-DD of a day that exists, from 0001-01-01 to 9999-12-31;
//         an empty cell is NULL where the column may hold NULL.
// A value is written as its text, a real in the shortest form that reads
// back as the same number (its point a comma with a decimal comma), NULL as
// an empty cell.
#pragma once

#include <string>
#include <string_view>

#include "host/db/connection.h"
#include "host/io/table_columns.h"

namespace zorve::host {

// False, with `why` (what is wrong, e.g. "'abc' is not a number"), when
// `cell` is no value of `column`.
bool ParseCell(const ColumnInfo& column, std::string_view cell, Value& out,
               std::string& why, bool decimal_comma = false);

std::string FormatCell(const Value& value, bool decimal_comma = false);

// A sum of reals for people to read: rounded to twelve significant digits,
// so that the noise of binary fractions goes (15010.799999999997 is written
// 15010.8), then as FormatCell writes it.
std::string FormatSum(double v);

// `cell` quoted for a message: at most 40 characters, with "..." when cut.
std::string QuoteCell(std::string_view cell);

}  // namespace zorve::host
