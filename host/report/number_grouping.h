// Numbers for a reader: the digits of the whole part grouped by thousands.
// The separators are the locale's when the environment names one for
// numbers (LC_ALL, else LC_NUMERIC, else LANG, as the C library reads them)
// and it groups digits (in UTF-8, or in plain ASCII); otherwise the
// thousands go apart by a narrow no-break space (U+202F: a number never
// breaks across lines) and the decimal point is a point. For pages and text tables
// only: CSV and JSON keep plain numbers.
#pragma once

#include <string>
#include <string_view>

namespace zorve::host {

struct NumberSeparators {
  std::string thousands = "\xE2\x80\xAF";  // U+202F
  std::string decimal = ".";
};

// The separators the environment names (read once).
const NumberSeparators& ReaderSeparators();

// `plain` (as fmt or FormatSum writes a number: an optional sign, digits,
// an optional fraction; an exponent form is left alone) with its whole part
// grouped.
std::string GroupDigits(std::string_view plain, const NumberSeparators& s = ReaderSeparators());

// `text` with each word that is a plain number (an optional sign, digits,
// an optional fraction; words apart by blanks, parentheses or commas)
// grouped: for texts kept plain for JSON and shown to a person. Words of
// other characters (a date, a time, a path, a version) stay as they are.
std::string GroupNumbersIn(std::string_view text, const NumberSeparators& s = ReaderSeparators());

// A count, a value in its shortest exact form, a sum (FormatSum), grouped.
std::string GroupedCount(long long n);
std::string GroupedNumber(double v);
std::string GroupedSum(double v);

}  // namespace zorve::host
