#include "host/db/column_rules.h"

#include <sqlite3.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "contracts/record_date.h"
#include "host/db/postgres_errors.h"

namespace zorve::host {

namespace {

constexpr std::string_view kMinDate = "0001-01-01";
constexpr std::string_view kMaxDate = "9999-12-31";

using Clauses = std::vector<RowRules::Clause>;

// ---- The CHECKs each engine puts on a column --------------------------

std::string LengthCheck(const ColumnSpec& c) {
  return "length(" + std::string(c.name) + ") <= " + std::to_string(c.capacity);
}

std::string NulCheck(const ColumnSpec& c) {
  return "instr(" + std::string(c.name) + ", char(0)) = 0";
}

// date() with a modifier gives back exactly its argument only for a
// well-formed date that exists (it moves 2026-02-30 to March); IS lets NULL
// through to the NOT NULL rule.
std::string SqliteDateCheck(const ColumnSpec& c) {
  const std::string n(c.name);
  return "date(" + n + ", '+0 days') IS " + n + " AND " + n + " >= '" +
         std::string(kMinDate) + "'";
}

// The dates a record buffer holds: no BC dates, no infinity.
std::string PostgresDateCheck(const ColumnSpec& c) {
  return std::string(c.name) + " BETWEEN '" + std::string(kMinDate) +
         "' AND '" + std::string(kMaxDate) + "'";
}

// SQLite: rtrim() is compared by length, since under the column's
// collation the texts themselves would always be equal.
std::string SqliteRtrimCheck(const ColumnSpec& c) {
  const std::string n(c.name);
  return "length(" + n + ") = length(rtrim(" + n + "))";
}

// PostgreSQL: char_length() of a bpchar leaves out its trailing blanks, and
// so does its cast to text (which rtrim takes); octet_length() counts every
// byte. The blanks are the bytes between the two.
std::string PostgresTextCheck(const ColumnSpec& c) {
  const std::string n(c.name);
  std::string sql = "char_length(" + n + ") + octet_length(" + n +
                    ") - octet_length(rtrim(" + n + ")) <= " +
                    std::to_string(c.capacity);
  if (c.key) sql += " AND octet_length(" + n + ") = octet_length(rtrim(" + n + "))";
  return sql;
}

// SQLite tables are STRICT, so SQLite itself keeps every value of its
// column's type; the CHECKs hold the rest.
Clauses SqliteClauses(const ColumnSpec& c) {
  switch (c.type) {
    case ColumnType::kText: {
      Clauses clauses = {{LengthCheck(c), {ColumnRule::kLength}},
                         {NulCheck(c), {ColumnRule::kNoNul}}};
      if (c.key) {
        clauses.push_back({SqliteRtrimCheck(c), {ColumnRule::kNoTrailingBlank}});
      }
      return clauses;
    }
    case ColumnType::kReal:
      return {};
    case ColumnType::kDate:
      return {{SqliteDateCheck(c), {ColumnRule::kDate}}};
  }
  return {};
}

Clauses PostgresClauses(const ColumnSpec& c) {
  switch (c.type) {
    case ColumnType::kText: {
      std::vector<ColumnRule> rules = {ColumnRule::kLength};
      if (c.key) rules.push_back(ColumnRule::kNoTrailingBlank);
      return {{PostgresTextCheck(c), rules}};
    }
    case ColumnType::kReal:
      return {};
    case ColumnType::kDate:
      return {{PostgresDateCheck(c), {ColumnRule::kDate}}};
  }
  return {};
}

Clauses ClausesOf(const ColumnSpec& c, Engine engine) {
  return engine == Engine::kSqlite ? SqliteClauses(c) : PostgresClauses(c);
}

// ---- Values as each engine reads them ---------------------------------

// SQLite binds a NaN as NULL.
bool IsNull(const Value& v, Engine engine) {
  if (std::holds_alternative<std::monostate>(v)) return true;
  const auto* d = std::get_if<double>(&v);
  return engine == Engine::kSqlite && d != nullptr && std::isnan(*d);
}

// The text a column of text affinity stores for a value (not NULL).
std::string_view TextOf(const Value& v, Engine engine, std::string& scratch) {
  if (const auto* s = std::get_if<std::string>(&v)) return *s;
  if (const auto* w = std::get_if<std::int64_t>(&v)) {
    scratch = std::to_string(*w);
    return scratch;
  }
  const double d = std::get<double>(v);
  char buf[40];
  if (engine == Engine::kSqlite) {
    sqlite3_snprintf(sizeof buf, buf, "%!.15g", d);
    scratch = buf;
  } else {
    const auto r = std::to_chars(buf, buf + sizeof buf, d);
    scratch.assign(buf, r.ptr);
  }
  return scratch;
}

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
  errno = 0;
  char* end = nullptr;
  out = std::strtod(t.c_str(), &end);
  if (end != t.c_str() + t.size() || end == t.c_str()) return false;
  if (errno == ERANGE && (out == 0 || std::isinf(out))) return false;
  return true;
}

// The real a value reads as in a real column; false when it reads as none.
bool RealOf(const Value& v, Engine engine, double& out) {
  if (const auto* d = std::get_if<double>(&v)) {
    out = *d;
    return true;
  }
  if (const auto* w = std::get_if<std::int64_t>(&v)) {
    out = static_cast<double>(*w);
    return true;
  }
  const std::string& s = std::get<std::string>(v);
  return engine == Engine::kSqlite ? SqliteNumber(s, out)
                                   : PostgresNumber(s, out);
}

// Characters as SQLite's length() counts them: up to the first NUL, a
// character being a byte that does not continue a multi-byte lead.
std::size_t SqliteLength(std::string_view s) {
  std::size_t count = 0;
  for (std::size_t i = 0; i < s.size() && s[i] != '\0';) {
    const auto c = static_cast<unsigned char>(s[i++]);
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

// The first bad byte of a text that is not valid UTF-8 (NUL counts as
// bad), or npos.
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
    if ((len == 3 && (cp < 0x800 || (cp >= 0xD800 && cp <= 0xDFFF))) ||
        (len == 4 && (cp < 0x10000 || cp > 0x10FFFF))) {
      return i;
    }
    i += len;
  }
  return std::string_view::npos;
}

// An ISO date "YYYY-MM-DD" (also with a five-digit year), read without
// judging whether it exists.
bool ReadIsoDate(std::string_view s, unsigned& year, unsigned& month,
                 unsigned& day) {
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
  if (year > 9999 || month > 12 || day > 31) return false;
  return IsValidDate(RecordDate{static_cast<std::uint8_t>(day),
                                static_cast<std::uint8_t>(month),
                                static_cast<std::uint16_t>(year)});
}

// SQLite: exactly the ISO text of a date that exists, from year 1.
bool SqliteDateHolds(std::string_view s) {
  unsigned y, m, d;
  return s.size() == 10 && ReadIsoDate(s, y, m, d) && DateExists(y, m, d);
}

// Whether the value reads as the column's type (PostgreSQL parses every
// parameter as its column's type before anything else).
bool PostgresTypeHolds(const ColumnSpec& c, const Value& v) {
  switch (c.type) {
    case ColumnType::kText:
      if (const auto* s = std::get_if<std::string>(&v)) {
        return BadUtf8At(*s) == std::string_view::npos;
      }
      return true;
    case ColumnType::kReal: {
      double ignored;
      return RealOf(v, Engine::kPostgres, ignored);
    }
    case ColumnType::kDate: {
      const auto* s = std::get_if<std::string>(&v);
      unsigned y, m, d;
      if (s == nullptr || !ReadIsoDate(*s, y, m, d) || y == 0 || m < 1 ||
          m > 12 || d < 1) {
        return false;
      }
      if (y > 9999) return d <= 31;  // in PostgreSQL's range; kDate refuses it
      return DateExists(y, m, d);
    }
  }
  return false;
}

bool PostgresDateInRange(const Value& v) {
  unsigned y, m, d;
  return ReadIsoDate(std::get<std::string>(v), y, m, d) && y >= 1 && y <= 9999;
}

std::string Lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// The name PostgreSQL gives an unnamed CHECK: table_column_check, or
// table_check for one over several columns.
std::string PostgresCheckName(std::string_view table, std::string_view column) {
  return Lower(table) + "_" + (column.empty() ? "" : Lower(column) + "_") +
         "check";
}

}  // namespace

std::string_view RuleName(ColumnRule rule) {
  switch (rule) {
    case ColumnRule::kNotNull: return "not null";
    case ColumnRule::kType: return "type";
    case ColumnRule::kLength: return "length";
    case ColumnRule::kNoNul: return "no NUL";
    case ColumnRule::kNoTrailingBlank: return "no trailing blank";
    case ColumnRule::kDate: return "date";
    case ColumnRule::kOrder: return "order";
  }
  return "rule";
}

std::string ColumnSql(const ColumnSpec& c, Engine engine) {
  const bool sqlite = engine == Engine::kSqlite;
  std::string out;
  switch (c.type) {
    case ColumnType::kText:
      // Values are stored as given, blanks included; every comparison
      // ignores trailing blanks, otherwise in code-point order whatever the
      // database's locale (a bpchar without length is never padded).
      out = sqlite ? "TEXT NOT NULL DEFAULT '' COLLATE RTRIM"
                   : "bpchar COLLATE \"C\" NOT NULL DEFAULT ''";
      break;
    case ColumnType::kReal:
      out = sqlite ? "REAL NOT NULL DEFAULT 0"
                   : "double precision NOT NULL DEFAULT 0";
      break;
    case ColumnType::kDate:
      out = sqlite ? "TEXT" : "date";
      if (!c.optional) out += " NOT NULL";
      break;
  }
  for (const RowRules::Clause& clause : ClausesOf(c, engine)) {
    out += " CHECK (" + clause.sql + ")";
  }
  return out;
}

std::string OrderSql(const OrderRule& rule) {
  return std::string(rule.low) + " <= " + std::string(rule.high);
}

RowRules::RowRules(std::string_view table, std::vector<ColumnSpec> columns,
                   std::vector<OrderRule> orders, Engine engine)
    : table_(table),
      columns_(std::move(columns)),
      orders_(std::move(orders)),
      engine_(engine) {
  for (const ColumnSpec& c : columns_) {
    checks_.push_back(ClausesOf(c, engine_));
    if (engine_ == Engine::kPostgres) {
      // PostgreSQL names its CHECKs; the clause keeps the name.
      for (Clause& clause : checks_.back()) {
        clause.sql = PostgresCheckName(table_, c.name);
      }
    }
  }
}

bool RowRules::OrderHolds(const OrderRule& rule,
                          std::span<const Value> row) const {
  double low = 0, high = 0;
  for (std::size_t i = 0; i < columns_.size(); ++i) {
    if (columns_[i].name == rule.low) RealOf(row[i], engine_, low);
    if (columns_[i].name == rule.high) RealOf(row[i], engine_, high);
  }
  return low <= high;
}

namespace {

std::size_t ColumnIndex(std::span<const ColumnSpec> columns,
                        std::string_view name) {
  for (std::size_t i = 0; i < columns.size(); ++i) {
    if (columns[i].name == name) return i;
  }
  return 0;
}

// Whether one rule of a text/date column holds for a value that is not
// NULL, for the rules both engines judge alike on the stored text.
bool TextRuleHolds(ColumnRule rule, const ColumnSpec& c, std::string_view text,
                   Engine engine) {
  switch (rule) {
    case ColumnRule::kLength:
      return (engine == Engine::kSqlite ? SqliteLength(text)
                                        : Utf8Length(text)) <= c.capacity;
    case ColumnRule::kNoNul:
      return text.find('\0') == std::string_view::npos;
    case ColumnRule::kNoTrailingBlank:
      return text.empty() || text.back() != ' ';
    default:
      return true;
  }
}

}  // namespace

std::optional<RuleFailure> RowRules::Check(std::span<const Value> row) const {
  if (row.size() != columns_.size()) {
    return RuleFailure{std::min(row.size(), columns_.size()), ColumnRule::kType,
                       ""};
  }
  return engine_ == Engine::kSqlite ? CheckSqlite(row) : CheckPostgres(row);
}

// SQLite: NOT NULL over every column, then the column types, then each
// column's CHECKs in column order, then the table's.
std::optional<RuleFailure> RowRules::CheckSqlite(
    std::span<const Value> row) const {
  for (std::size_t i = 0; i < columns_.size(); ++i) {
    if (!columns_[i].optional && IsNull(row[i], engine_)) {
      return RuleFailure{i, ColumnRule::kNotNull, ""};
    }
  }
  // A text column makes a text of any value; a real column takes a text
  // only when it reads as a number.
  for (std::size_t i = 0; i < columns_.size(); ++i) {
    double ignored;
    if (columns_[i].type == ColumnType::kReal && !IsNull(row[i], engine_) &&
        !RealOf(row[i], engine_, ignored)) {
      return RuleFailure{i, ColumnRule::kType, ""};
    }
  }
  std::string scratch;
  for (std::size_t i = 0; i < columns_.size(); ++i) {
    const ColumnSpec& c = columns_[i];
    const Value& v = row[i];
    if (IsNull(v, engine_)) continue;  // every CHECK lets NULL through
    for (const Clause& clause : checks_[i]) {
      for (ColumnRule rule : clause.rules) {
        bool holds = true;
        if (rule == ColumnRule::kDate) {
          holds = SqliteDateHolds(TextOf(v, engine_, scratch));
        } else {
          holds = TextRuleHolds(rule, c, TextOf(v, engine_, scratch), engine_);
        }
        if (!holds) return RuleFailure{i, rule, clause.sql};
      }
    }
  }
  for (const OrderRule& o : orders_) {
    if (!OrderHolds(o, row)) {
      return RuleFailure{ColumnIndex(columns_, o.low), ColumnRule::kOrder,
                         OrderSql(o)};
    }
  }
  return std::nullopt;
}

// PostgreSQL: the connection refuses a text holding NUL before sending;
// the server reads every parameter as its type, then checks NOT NULL over
// every column, then the CHECKs by name.
std::optional<RuleFailure> RowRules::CheckPostgres(
    std::span<const Value> row) const {
  for (std::size_t i = 0; i < columns_.size(); ++i) {
    const auto* s = std::get_if<std::string>(&row[i]);
    if (s != nullptr && s->find('\0') != std::string::npos) {
      return RuleFailure{i, ColumnRule::kNoNul, ""};
    }
  }
  for (std::size_t i = 0; i < columns_.size(); ++i) {
    if (!IsNull(row[i], engine_) && !PostgresTypeHolds(columns_[i], row[i])) {
      return RuleFailure{i, ColumnRule::kType, ""};
    }
  }
  for (std::size_t i = 0; i < columns_.size(); ++i) {
    if (!columns_[i].optional && IsNull(row[i], engine_)) {
      return RuleFailure{i, ColumnRule::kNotNull, ""};
    }
  }
  // Every CHECK, by name.
  std::string scratch;
  std::optional<RuleFailure> first;
  auto consider = [&](RuleFailure f) {
    if (!first || f.constraint < first->constraint) first = std::move(f);
  };
  for (std::size_t i = 0; i < columns_.size(); ++i) {
    const Value& v = row[i];
    if (IsNull(v, engine_)) continue;
    for (const Clause& clause : checks_[i]) {
      for (ColumnRule rule : clause.rules) {
        const bool holds =
            rule == ColumnRule::kDate
                ? PostgresDateInRange(v)
                : TextRuleHolds(rule, columns_[i], TextOf(v, engine_, scratch),
                                engine_);
        if (!holds) {
          consider(RuleFailure{i, rule, clause.sql});
          break;
        }
      }
    }
  }
  for (const OrderRule& o : orders_) {
    if (!OrderHolds(o, row)) {
      consider(RuleFailure{ColumnIndex(columns_, o.low), ColumnRule::kOrder,
                           PostgresCheckName(table_, "")});
    }
  }
  return first;
}

void RowRules::Refusal(const RuleFailure& f, std::span<const Value> row,
                       ErrorState& err) const {
  const std::size_t i = std::min(f.column, columns_.size() - 1);
  const ColumnSpec& c = columns_[i];
  if (engine_ == Engine::kSqlite) {
    int code = SQLITE_CONSTRAINT_CHECK;
    std::string message = "CHECK constraint failed: " + f.constraint;
    const std::string column = table_ + "." + std::string(c.name);
    if (f.rule == ColumnRule::kNotNull) {
      code = SQLITE_CONSTRAINT_NOTNULL;
      message = "NOT NULL constraint failed: " + column;
    } else if (f.rule == ColumnRule::kType) {
      code = SQLITE_CONSTRAINT_DATATYPE;
      message = "cannot store TEXT value in REAL column " + column;
    }
    err.text = sqlite3_errstr(code);
    err.code = code;
    err.driver_text = std::move(message);
    return;
  }
  const std::string relation = Lower(table_);
  const std::string column = Lower(c.name);
  std::string scratch;
  const Value& v = i < row.size() ? row[i] : Value{};
  const std::string given =
      IsNull(v, engine_) ? "" : std::string(TextOf(v, engine_, scratch));
  switch (f.rule) {
    case ColumnRule::kNoNul:
      pg::SetError(err, pg::kSyntaxError, "a text parameter holds a NUL byte");
      return;
    case ColumnRule::kType:
      if (c.type == ColumnType::kText) {
        char byte[8];
        const std::size_t at = BadUtf8At(given);
        std::snprintf(byte, sizeof byte, "0x%02x",
                      at < given.size() ? static_cast<unsigned char>(given[at]) : 0);
        pg::SetError(err, "22021",
                     "ERROR:  invalid byte sequence for encoding \"UTF8\": " +
                         std::string(byte));
      } else if (c.type == ColumnType::kReal) {
        pg::SetError(err, "22P02",
                     "ERROR:  invalid input syntax for type double precision: \"" +
                         given + "\"");
      } else {
        unsigned y, m, d;
        const bool iso = ReadIsoDate(given, y, m, d);
        pg::SetError(err, iso ? "22008" : "22007",
                     iso ? "ERROR:  date/time field value out of range: \"" +
                               given + "\""
                         : "ERROR:  invalid input syntax for type date: \"" +
                               given + "\"");
      }
      return;
    case ColumnRule::kNotNull:
      pg::SetError(err, "23502",
                   "ERROR:  null value in column \"" + column +
                       "\" of relation \"" + relation +
                       "\" violates not-null constraint");
      return;
    default:
      pg::SetError(err, "23514",
                   "ERROR:  new row for relation \"" + relation +
                       "\" violates check constraint \"" + f.constraint + "\"");
      return;
  }
}

}  // namespace zorve::host
