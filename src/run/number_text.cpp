/*
 * Turns numbers and day numbers into text, and decimal text back into numbers. Both readers first
 * split the text into sign, integer digits and fraction digits, and only then build one real from
 * those parts, so rounding happens once. Text that does not split gives 0 instead of an error.
 */
#include "run/number_text.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <limits>
#include <optional>
#include <system_error>

#include "contracts/record_date.h"

namespace zorve {
namespace {

// The parts of a decimal text: sign, integer digits, fraction digits.
struct Decimal {
  bool negative = false;
  std::string digits;    // integer part
  std::string fraction;  // fraction part
};

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

std::optional<Decimal> ParseDecimal(std::string_view text) {
  while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
  while (!text.empty() && text.back() == ' ') text.remove_suffix(1);
  Decimal d;
  std::size_t i = 0;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
    d.negative = text[i] == '-';
    ++i;
  }
  while (i < text.size() && IsDigit(text[i])) d.digits += text[i++];
  if (i < text.size() && text[i] == '.') {
    ++i;
    while (i < text.size() && IsDigit(text[i])) d.fraction += text[i++];
  }
  // The whole text must be used up and hold at least one digit: "5." and ".5" pass, while "1e3",
  // "1,5" and "-" do not.
  if (i != text.size() || (d.digits.empty() && d.fraction.empty()))
    return std::nullopt;
  return d;
}

// Rounds the exact decimal `<digits>.<fraction>e<exponent>` once to a real.
double ToReal(const Decimal& d, int exponent) {
  // A plus sign is dropped here because from_chars does not accept one. For "33.3" and exponent -2
  // the text becomes "33.3e-2", read directly as 0.333.
  std::string s = d.negative ? "-" : "";
  s += d.digits.empty() ? "0" : d.digits;
  if (!d.fraction.empty()) s += "." + d.fraction;
  s += "e" + std::to_string(exponent);
  double value = 0;
  const auto r = std::from_chars(s.data(), s.data() + s.size(), value);
  if (r.ec == std::errc::result_out_of_range) {
    return d.negative ? -std::numeric_limits<double>::infinity()
                      : std::numeric_limits<double>::infinity();
  }
  return value;
}

}  // namespace

std::string RealText(double value) {
  char buf[512];
  const auto r =
      std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed);
  if (r.ec != std::errc()) return std::to_string(value);
  return std::string(buf, r.ptr);
}

std::string IntText(std::int32_t value) { return std::to_string(value); }

std::string DateText(std::int32_t day_number) {
  const RecordDate d = DayToDate(day_number);
  char buf[16];
  std::snprintf(buf, sizeof buf, "%02u.%02u.%04u", unsigned(d.day),
                unsigned(d.month), unsigned(d.year));
  return buf;
}

double DecimalTextDividedBy100(std::string_view text) {
  const auto d = ParseDecimal(text);
  if (!d) return 0;
  return ToReal(*d, -2);
}

std::int32_t DecimalTextToInt32(std::string_view text) {
  const auto d = ParseDecimal(text);
  if (!d) return 0;
  // The fraction is left out before the conversion, since rounding could carry it up:
  // "2.99999999999999999999" would become 3, not 2.
  const double whole = std::trunc(ToReal(Decimal{d->negative, d->digits, {}}, 0));
  // Checked before the cast, which is undefined for values outside the range; infinity from ToReal
  // ends here too.
  if (whole >= 2147483647.0) return std::numeric_limits<std::int32_t>::max();
  if (whole <= -2147483648.0) return std::numeric_limits<std::int32_t>::min();
  return static_cast<std::int32_t>(whole);
}

}  // namespace zorve
