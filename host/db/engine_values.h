// How each engine reads a value bound to an insert: as NULL or not, the
// text a text column stores, the number a real column stores, a text's
// length in characters, and ISO dates. The column rules (column_rules.h)
// judge rows by these, so that they judge as the engine does.
#pragma once

#include <cmath>
#include <cstddef>
#include <string>
#include <string_view>

#include "host/db/connection.h"

namespace zorve::host {

// SQLite binds a NaN as NULL.
inline bool ReadsAsNull(const Value& v, Engine engine) {
  if (std::holds_alternative<std::monostate>(v)) return true;
  const auto* d = std::get_if<double>(&v);
  switch (engine) {
    case Engine::kSqlite:
      return d != nullptr && std::isnan(*d);
    case Engine::kPostgres:
      return false;
  }
  return false;
}

// The text a text column stores for a value that is not NULL (a number as
// the engine writes it, in `scratch`).
std::string_view StoredNumberText(const Value& v, Engine engine,
                                  std::string& scratch);
inline std::string_view StoredText(const Value& v, Engine engine,
                                   std::string& scratch) {
  if (const auto* s = std::get_if<std::string>(&v)) return *s;
  return StoredNumberText(v, engine, scratch);
}

// The real a real column stores for a value that is not NULL; false when
// the engine reads none (a text that is no number on its terms).
bool StoredReal(const Value& v, Engine engine, double& out);

// Characters of a text as the engine counts them: SQLite's length() (up to
// the first NUL), PostgreSQL's code points.
std::size_t TextLength(std::string_view s, Engine engine);

// TextLength(s, engine) <= capacity, counted only for a text of more bytes
// than `capacity` (no character is shorter than a byte).
inline bool TextLengthWithin(std::string_view s, std::size_t capacity,
                             Engine engine) {
  return s.size() <= capacity || TextLength(s, engine) <= capacity;
}

// The first byte of a text that is not valid UTF-8 (NUL counts as not
// valid), or npos.
std::size_t BadUtf8At(std::string_view s);

// An ISO date "YYYY-MM-DD" (also with a five-digit year), read without
// judging whether it exists.
bool ReadIsoDate(std::string_view s, unsigned& year, unsigned& month,
                 unsigned& day);

// A calendar date that exists, in years 1 to 9999.
bool DateExists(unsigned year, unsigned month, unsigned day);

// Whether SQLite's date CHECK takes the text: exactly the ISO text of a
// date that exists, from year 1.
bool SqliteDateHolds(std::string_view s);

}  // namespace zorve::host
