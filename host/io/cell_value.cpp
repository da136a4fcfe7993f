/*
 * Converts between CSV cells and column values: ParseCell picks a parser by the column's kind, and
 * FormatCell goes the other way. Each parser checks the whole cell first and writes out only on
 * success; on failure it sets why and leaves out alone. Numbers pass through from_chars and
 * to_chars, which ignore the locale, so a decimal comma is swapped for a point, or back, by hand.
 */
#include "host/io/cell_value.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <system_error>

#include <fmt/core.h>

#include "host/data/text_codec.h"

namespace zorve::host {

namespace {

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// True when `s` is a decimal number as the header describes it.
bool IsDecimal(std::string_view s) {
  std::size_t i = 0;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
  std::size_t digits = 0;
  while (i < s.size() && IsDigit(s[i])) ++i, ++digits;
  if (i < s.size() && s[i] == '.') {
    ++i;
    while (i < s.size() && IsDigit(s[i])) ++i, ++digits;
  }
  // Digits on both sides of the point count together, so "5." and ".5" pass while "." and "-" do
  // not.
  if (digits == 0) return false;
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    ++i;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
    std::size_t exponent = 0;
    while (i < s.size() && IsDigit(s[i])) ++i, ++exponent;
    if (exponent == 0) return false;
  }
  return i == s.size();
}

bool ParseReal(std::string_view cell, Value& out, std::string& why,
               bool decimal_comma) {
  std::string pointed;
  if (decimal_comma) {
    if (cell.find('.') != std::string_view::npos) {
      why = QuoteCell(cell) +
            " is not a number with a decimal comma (write 1250 or 12,5, "
            "without thousands separators)";
      return false;
    }
    pointed.assign(cell);
    for (char& c : pointed)
      if (c == ',') c = '.';
  }
  const std::string_view number = decimal_comma ? std::string_view(pointed) : cell;
  // This check comes before from_chars, which would also take "inf" and "nan". It also catches
  // repeated commas: "1,2,3" has become "1.2.3", which stops at the second point.
  if (!IsDecimal(number)) {
    why = QuoteCell(cell) + " is not a number";
    return false;
  }
  std::string_view digits = number;
  // from_chars accepts a leading minus but not a plus. front() has a character to read because
  // IsDecimal refuses empty text.
  if (digits.front() == '+') digits.remove_prefix(1);
  double v = 0;
  const auto [end, ec] =
      std::from_chars(digits.data(), digits.data() + digits.size(), v);
  // A cell such as "1e999" is well formed and fails only here.
  if (ec != std::errc() || end != digits.data() + digits.size() ||
      !std::isfinite(v)) {
    why = QuoteCell(cell) + " is out of the range of a real";
    return false;
  }
  out = v;
  return true;
}

// True when `s` is well-formed UTF-8: no stray or missing continuation
// bytes, no overlong forms, no surrogates, nothing above U+10FFFF.
bool IsUtf8(std::string_view s) {
  for (std::size_t i = 0; i < s.size();) {
    const auto b0 = static_cast<unsigned char>(s[i]);
    if (b0 < 0x80) {
      ++i;
      continue;
    }
    std::size_t need;
    unsigned char lo = 0x80, hi = 0xBF;  // range of the second byte
    // C0 and C1 are left out because they could only begin overlong forms. The narrowed second
    // byte does the rest: E0 needs A0 or more and F0 needs 90 or more (no overlong forms), ED
    // stops at 9F (no surrogates), and F4 stops at 8F (nothing above U+10FFFF).
    if (b0 >= 0xC2 && b0 <= 0xDF) {
      need = 1;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
      need = 2;
      if (b0 == 0xE0) lo = 0xA0;
      if (b0 == 0xED) hi = 0x9F;
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
      need = 3;
      if (b0 == 0xF0) lo = 0x90;
      if (b0 == 0xF4) hi = 0x8F;
    } else {
      return false;
    }
    // i + need is the index of the last byte of the sequence, so one cut off by the end of the
    // text is refused before it is read.
    if (i + need >= s.size()) return false;
    for (std::size_t k = 1; k <= need; ++k) {
      const auto b = static_cast<unsigned char>(s[i + k]);
      if (b < (k == 1 ? lo : 0x80) || b > (k == 1 ? hi : 0xBF)) return false;
    }
    i += need + 1;
  }
  return true;
}

bool IsLeap(int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

bool ParseDate(const ColumnInfo& column, std::string_view cell, Value& out,
               std::string& why) {
  if (cell.empty() && column.nullable) {
    out = std::monostate{};
    return true;
  }
  auto number = [&](std::size_t from, std::size_t n, int& v) {
    v = 0;
    for (std::size_t i = from; i < from + n; ++i) {
      if (!IsDigit(cell[i])) return false;
      v = v * 10 + (cell[i] - '0');
    }
    return true;
  };
  int y = 0, m = 0, d = 0;
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // The order matters: the length is tested before any character is indexed, and the month range
  // before kDays[m - 1] is read. 2024-02-29 passes, since 28 + 1 allows day 29; 1900-02-29 fails,
  // since 1900 is not a leap year.
  const bool ok = cell.size() == 10 && cell[4] == '-' && cell[7] == '-' &&
                  number(0, 4, y) && number(5, 2, m) && number(8, 2, d) &&
                  y >= 1 && m >= 1 && m <= 12 && d >= 1 &&
                  d <= kDays[m - 1] + (m == 2 && IsLeap(y) ? 1 : 0);
  if (!ok) {
    why = QuoteCell(cell) + " is not a date YYYY-MM-DD" +
          (cell.empty() ? " (this column needs one)" : "");
    return false;
  }
  out = std::string(cell);
  return true;
}

bool ParseText(const ColumnInfo& column, std::string_view cell, Value& out,
               std::string& why) {
  if (cell.find('\0') != std::string_view::npos) {
    why = "holds a NUL character";
    return false;
  }
  if (!IsUtf8(cell)) {
    why = "is not valid UTF-8 text";
    return false;
  }
  bool replaced = false;
  // The converted text serves only for the checks below; the value stored is the UTF-8 cell.
  // Length is thus counted in characters: "Año" takes 3 of the capacity although it has 4 bytes in
  // UTF-8.
  const std::string single = Utf8ToCp1252(cell, &replaced);
  if (replaced) {
    why = QuoteCell(cell) +
          " has a character with no single-byte (Windows-1252) form";
    return false;
  }
  if (single.size() > column.capacity) {
    why = QuoteCell(cell) + " is longer than " +
          std::to_string(column.capacity) + " characters";
    return false;
  }
  if (column.key && !single.empty() && single.back() == ' ') {
    why = QuoteCell(cell) + " ends in blanks, which a key text cannot hold";
    return false;
  }
  out = std::string(cell);
  return true;
}

}  // namespace

bool ParseCell(const ColumnInfo& column, std::string_view cell, Value& out,
               std::string& why, bool decimal_comma) {
  switch (column.kind) {
    case FieldKind::kReal:
      return ParseReal(cell, out, why, decimal_comma);
    case FieldKind::kDate:
      return ParseDate(column, cell, out, why);
    case FieldKind::kText:
    case FieldKind::kFixedText:
      return ParseText(column, cell, out, why);
  }
  // Reached only if kind holds none of the listed values; why is then left as it was.
  return false;
}

std::string FormatCell(const Value& value, bool decimal_comma) {
  if (const auto* s = std::get_if<std::string>(&value)) return *s;
  // The longest shortest-form double takes 24 characters and the longest 64-bit integer 20, so
  // to_chars cannot run out of room and its error code is not tested.
  char buf[40];
  std::to_chars_result r{};
  if (const auto* d = std::get_if<double>(&value)) {
    r = std::to_chars(buf, buf + sizeof buf, *d);
    if (decimal_comma) {
      for (char* p = buf; p != r.ptr; ++p)
        if (*p == '.') *p = ',';
    }
  } else if (const auto* w = std::get_if<std::int64_t>(&value)) {
    r = std::to_chars(buf, buf + sizeof buf, *w);
  } else {
    return {};
  }
  return std::string(buf, r.ptr);
}

std::string FormatSum(double v) {
  const std::string twelve = fmt::format("{:.12g}", v);
  // Starts as v, so the unrounded sum is written if the text cannot be read back. Going back
  // through a double lets FormatCell choose the final notation.
  double rounded = v;
  std::from_chars(twelve.data(), twelve.data() + twelve.size(), rounded);
  return FormatCell(Value{rounded});
}

std::string QuoteCell(std::string_view cell) {
  constexpr std::size_t kShown = 40;
  std::string out = "'";
  std::size_t chars = 0, i = 0;
  for (; i < cell.size(); ++i) {
    const auto b = static_cast<unsigned char>(cell[i]);
    // UTF-8 continuation bytes (10xxxxxx) are not counted, so a cut falls only between characters.
    // With 41 letters, the last one finds chars at 40 and ends the loop; exactly 40 are shown
    // whole.
    if ((b & 0xC0) != 0x80 && chars++ == kShown) break;
    out.push_back(cell[i]);
  }
  if (i < cell.size()) out += "...";
  out += "'";
  return out;
}

}  // namespace zorve::host
