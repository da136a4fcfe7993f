/*
 * Works out in the host how SQLite and PostgreSQL each read text as a number, write a number as
 * text and count characters, and checks UTF-8 and ISO dates. StoredNumberText, StoredReal and
 * TextLength choose the rule by the Engine they are given, because the two engines answer
 * differently for the same value. Dates go in two steps: ReadIsoDate checks the shape and extracts
 * the numbers, then DateExists checks the calendar. Nothing is kept between calls.
 */
#include "host/db/engine_values.h"

#include <sqlite3.h>

#include <cctype>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdlib>

#include "contracts/record_date.h"

namespace zorve::host {

namespace {

bool IsBlank(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' ||
         c == '\r';
}

// A decimal number as SQLite's numeric affinity reads text: blanks around,
// a sign, digits with an optional point (at least one digit), an optional
// exponent.
bool SqliteNumber(std::string_view s, double& out) {
  std::size_t i = 0;
  const std::size_t n = s.size();
  while (i < n && IsBlank(s[i])) ++i;
  const std::size_t start = i;
  if (i < n && (s[i] == '+' || s[i] == '-')) ++i;
  std::size_t digits = 0;
  while (i < n && std::isdigit(static_cast<unsigned char>(s[i]))) ++i, ++digits;
  if (i < n && s[i] == '.') {
    ++i;
    while (i < n && std::isdigit(static_cast<unsigned char>(s[i]))) ++i, ++digits;
  }
  // "5." and ".5" pass; "." or a lone sign has no digit and is refused.
  if (digits == 0) return false;
  if (i < n && (s[i] == 'e' || s[i] == 'E')) {
    std::size_t j = i + 1;
    if (j < n && (s[j] == '+' || s[j] == '-')) ++j;
    std::size_t exp_digits = 0;
    while (j < n && std::isdigit(static_cast<unsigned char>(s[j]))) ++j, ++exp_digits;
    if (exp_digits == 0) return false;
    i = j;
  }
  const std::size_t end = i;
  while (i < n && IsBlank(s[i])) ++i;
  if (i != n) return false;
  // The scan above has fixed the form, so strtod never meets "0x10", "inf" or "nan", which it
  // would accept. The copy supplies the terminating NUL that a view lacks.
  out = std::strtod(std::string(s.substr(start, end - start)).c_str(), nullptr);
  return true;
}

// A double as PostgreSQL's input reads text: strtod's forms and the
// infinities and NaN, blanks around. False also for a value out of range.
bool PostgresNumber(std::string_view s, double& out) {
  if (s.find('\0') != std::string_view::npos) return false;
  std::size_t b = 0, e = s.size();
  while (b < e && IsBlank(s[b])) ++b;
  while (e > b && IsBlank(s[e - 1])) --e;
  std::string t(s.substr(b, e - b));
  if (t.empty()) return false;
  std::string lower;
  for (char c : t) lower += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  const std::string_view word =
      lower[0] == '+' || lower[0] == '-' ? std::string_view(lower).substr(1)
                                         : std::string_view(lower);
  if (word == "infinity" || word == "inf") {
    out = lower[0] == '-' ? -HUGE_VAL : HUGE_VAL;
    return true;
  }
  if (lower == "nan") {
    out = NAN;
    return true;
  }
  // strtod sets errno but never clears it, so an old ERANGE would otherwise count against this
  // value.
  errno = 0;
  char* end = nullptr;
  out = std::strtod(t.c_str(), &end);
  if (end != t.c_str() + t.size() || end == t.c_str()) return false;
  // ERANGE may also come with a tiny but nonzero result, which is kept; 1e400 (infinity) and
  // 1e-400 (zero) are refused.
  if (errno == ERANGE && (out == 0 || std::isinf(out))) return false;
  return true;
}

// Characters as SQLite's length() counts them: up to the first NUL, a
// character being a byte that does not continue a multi-byte lead.
std::size_t SqliteLength(std::string_view s) {
  std::size_t count = 0;
  for (std::size_t i = 0; i < s.size() && s[i] != '\0';) {
    const auto c = static_cast<unsigned char>(s[i++]);
    // A lead byte takes all continuation bytes after it, while a stray one counts by itself: 0x80
    // 0x80 gives 2 here and 0 in Utf8Length.
    if (c >= 0xC0) {
      while (i < s.size() && (static_cast<unsigned char>(s[i]) & 0xC0) == 0x80) ++i;
    }
    ++count;
  }
  return count;
}

// Code points of valid UTF-8 (PostgreSQL refuses any other text).
std::size_t Utf8Length(std::string_view s) {
  std::size_t count = 0;
  for (char c : s) {
    if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) ++count;
  }
  return count;
}

}  // namespace

// `v` must hold a number: std::get throws on text or NULL. The view returned points into `scratch`
// and lasts only until that changes.
std::string_view StoredNumberText(const Value& v, Engine engine,
                                  std::string& scratch) {
  if (const auto* w = std::get_if<std::int64_t>(&v)) {
    scratch = std::to_string(*w);
    return scratch;
  }
  const double d = std::get<double>(v);
  char buf[40];
  switch (engine) {
    case Engine::kSqlite:
      // Fifteen significant digits, with "!" forcing a decimal point: 3 gives "3.0", and 0.1 + 0.2
      // gives "0.3".
      sqlite3_snprintf(sizeof buf, buf, "%!.15g", d);
      scratch = buf;
      break;
    case Engine::kPostgres: {
      // The shortest text that reads back as the same double: 3 gives "3", and 0.1 + 0.2 gives
      // "0.30000000000000004". to_chars writes no NUL, hence the end pointer.
      const auto r = std::to_chars(buf, buf + sizeof buf, d);
      scratch.assign(buf, r.ptr);
      break;
    }
  }
  return scratch;
}

// The engine matters only for text: "inf" is a number for PostgreSQL but not for SQLite. NULL must
// be handled before the call, since std::get throws on it. Use `out` only when the result is true,
// as a refused text may have changed it.
bool StoredReal(const Value& v, Engine engine, double& out) {
  if (const auto* d = std::get_if<double>(&v)) {
    out = *d;
    return true;
  }
  if (const auto* w = std::get_if<std::int64_t>(&v)) {
    out = static_cast<double>(*w);
    return true;
  }
  const std::string& s = std::get<std::string>(v);
  switch (engine) {
    case Engine::kSqlite:
      return SqliteNumber(s, out);
    case Engine::kPostgres:
      return PostgresNumber(s, out);
  }
  return false;
}

std::size_t TextLength(std::string_view s, Engine engine) {
  switch (engine) {
    case Engine::kSqlite:
      return SqliteLength(s);
    case Engine::kPostgres:
      return Utf8Length(s);
  }
  return Utf8Length(s);
}

// Gives the offset where the first bad sequence starts, not of the byte that broke it, or npos
// when there is none. A NUL counts as bad.
std::size_t BadUtf8At(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size()) {
    const auto c = static_cast<unsigned char>(s[i]);
    std::size_t len = 0;
    std::uint32_t cp = 0;
    if (c == 0) return i;
    if (c < 0x80) {
      ++i;
      continue;
    }
    // 0xC0 and 0xC1 could only begin overlong forms of ASCII, so they fall through to the refusal.
    if (c >= 0xC2 && c <= 0xDF) {
      len = 2, cp = c & 0x1F;
    } else if (c >= 0xE0 && c <= 0xEF) {
      len = 3, cp = c & 0x0F;
    } else if (c >= 0xF0 && c <= 0xF4) {
      len = 4, cp = c & 0x07;
    } else {
      return i;
    }
    if (i + len > s.size()) return i;
    for (std::size_t k = 1; k < len; ++k) {
      const auto cc = static_cast<unsigned char>(s[i + k]);
      if ((cc & 0xC0) != 0x80) return i;
      cp = (cp << 6) | (cc & 0x3F);
    }
    // Refuses overlong forms, surrogates and values past U+10FFFF: ED A0 80 decodes to 0xD800 and
    // is refused.
    if ((len == 3 && (cp < 0x800 || (cp >= 0xD800 && cp <= 0xDFFF))) ||
        (len == 4 && (cp < 0x10000 || cp > 0x10FFFF))) {
      return i;
    }
    i += len;
  }
  return std::string_view::npos;
}

bool ReadIsoDate(std::string_view s, unsigned& year, unsigned& month,
                 unsigned& day) {
  // The length fixes the year at four or five digits and keeps every index below in range.
  const std::size_t y = s.size() == 10 ? 4 : s.size() == 11 ? 5 : 0;
  if (y == 0 || s[y] != '-' || s[y + 3] != '-') return false;
  auto number = [&](std::size_t at, std::size_t len, unsigned& v) {
    const auto r = std::from_chars(s.data() + at, s.data() + at + len, v);
    return r.ec == std::errc() && r.ptr == s.data() + at + len &&
           std::isdigit(static_cast<unsigned char>(s[at]));
  };
  return number(0, y, year) && number(y + 1, 2, month) &&
         number(y + 4, 2, day);
}

bool DateExists(unsigned year, unsigned month, unsigned day) {
  // Must precede the casts, which would wrap: year 67560 would become 2024.
  if (year > 9999 || month > 12 || day > 31) return false;
  return IsValidDate(RecordDate{static_cast<std::uint8_t>(day),
                                static_cast<std::uint8_t>(month),
                                static_cast<std::uint16_t>(year)});
}

bool SqliteDateHolds(std::string_view s) {
  unsigned y, m, d;
  // The length test is what refuses "02024-01-01", which ReadIsoDate reads as year 2024.
  return s.size() == 10 && ReadIsoDate(s, y, m, d) && DateExists(y, m, d);
}

}  // namespace zorve::host
