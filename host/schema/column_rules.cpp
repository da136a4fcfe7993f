#include "host/schema/column_rules.h"

#include <sqlite3.h>

#include <fmt/core.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <string_view>

#include "host/db/engine_values.h"
#include "host/db/postgres/postgres_errors.h"

namespace zorve::host {

namespace {

constexpr std::string_view kMinDate = "0001-01-01";
constexpr std::string_view kMaxDate = "9999-12-31";

using Clauses = std::vector<RowRules::Clause>;

// (Formatted from one string, which the compiler keeps whole; a short
// literal added to a string it writes into the code as immediates, where
// it reads as a misspelt word.)
std::string LengthCheck(const ColumnDef& c) {
  return fmt::format("length({}) <= {}", c.name, c.capacity);
}

std::string NulCheck(const ColumnDef& c) {
  return "instr(" + std::string(c.name) + ", char(0)) = 0";
}

// date() with a modifier gives back exactly its argument only for a
// well-formed date that exists (it moves 2026-02-30 to March); IS lets NULL
// through to the NOT NULL rule.
std::string SqliteDateCheck(const ColumnDef& c) {
  const std::string n(c.name);
  return "date(" + n + ", '+0 days') IS " + n + " AND " + n + " >= '" +
         std::string(kMinDate) + "'";
}

// The dates a record buffer holds: no BC dates, no infinity.
std::string PostgresDateCheck(const ColumnDef& c) {
  return std::string(c.name) + " BETWEEN '" + std::string(kMinDate) +
         "' AND '" + std::string(kMaxDate) + "'";
}

// SQLite: rtrim() is compared by length, since under the column's
// collation the texts themselves would always be equal.
std::string SqliteRtrimCheck(const ColumnDef& c) {
  return fmt::format("length({0}) = length(rtrim({0}))", c.name);
}

// SQLite tables are STRICT, so SQLite itself keeps every value of its
// column's type; the CHECKs hold the rest.
Clauses SqliteClauses(const ColumnDef& c) {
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

Clauses PostgresClauses(const ColumnDef& c) {
  switch (c.type) {
    case ColumnType::kText:  // the column's domain holds its rules
    case ColumnType::kReal:
      return {};
    case ColumnType::kDate:
      return {{PostgresDateCheck(c), {ColumnRule::kDate}}};
  }
  return {};
}

Clauses ClausesOf(const ColumnDef& c, Engine engine) {
  switch (engine) {
    case Engine::kSqlite:
      return SqliteClauses(c);
    case Engine::kPostgres:
      return PostgresClauses(c);
  }
  return {};
}

// Whether the value reads as the column's type (PostgreSQL parses every
// parameter as its column's type before anything else).
bool PostgresTypeHolds(const ColumnDef& c, const Value& v) {
  switch (c.type) {
    case ColumnType::kText:
      if (const auto* s = std::get_if<std::string>(&v)) {
        return BadUtf8At(*s) == std::string_view::npos;
      }
      return true;
    case ColumnType::kReal: {
      double ignored;
      return StoredReal(v, Engine::kPostgres, ignored);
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

// The index of the column named `name`, or the number of columns.
std::size_t ColumnIndex(std::span<const ColumnDef> columns,
                        std::string_view name) {
  for (std::size_t i = 0; i < columns.size(); ++i) {
    if (columns[i].name == name) return i;
  }
  return columns.size();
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

std::string ColumnSql(const ColumnDef& c, Engine engine) {
  // The two engines' dialects, told apart below: a new engine writes its
  // own in each place.
  bool sqlite = false;
  switch (engine) {
    case Engine::kSqlite:
      sqlite = true;
      break;
    case Engine::kPostgres:
      break;
  }
  std::string out;
  switch (c.type) {
    case ColumnType::kText:
      // Values are stored as given, blanks included; every comparison
      // ignores trailing blanks, otherwise in code-point order whatever the
      // database's locale (a bpchar without length is never padded).
      out = sqlite ? "TEXT NOT NULL DEFAULT '' COLLATE RTRIM"
                   : TextDomain(c.capacity, c.key) + " NOT NULL DEFAULT ''";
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

std::string TextDomain(std::uint32_t capacity, bool key) {
  return std::string(key ? "ZORVE_KEY_" : "ZORVE_TEXT_") + std::to_string(capacity);
}

std::string CreateTextDomainSql(std::uint32_t capacity, bool key) {
  const std::string cap = std::to_string(capacity);
  std::string out = "CREATE DOMAIN " + TextDomain(capacity, key) +
                    " AS bpchar COLLATE \"C\" CHECK (";
  if (key) {
    // No trailing blanks: the characters are all that char_length counts.
    out += "octet_length(VALUE) = octet_length(rtrim(VALUE)) AND "
           "char_length(VALUE) <= " + cap;
  } else {
    // char_length() of a bpchar leaves out its trailing blanks, and so
    // does its cast to text (which rtrim takes); octet_length() counts
    // every byte. The blanks are the bytes between the two.
    out += "char_length(VALUE) + octet_length(VALUE) - "
           "octet_length(rtrim(VALUE)) <= " + cap;
  }
  return out + ")";
}

std::string OrderSql(const OrderRule& rule) {
  return std::string(rule.low) + " <= " + std::string(rule.high);
}

RowRules::RowRules(std::string_view table, std::vector<ColumnDef> columns,
                   std::vector<OrderRule> orders, Engine engine)
    : table_(table),
      columns_(std::move(columns)),
      orders_(std::move(orders)),
      engine_(engine) {
  for (std::size_t i = 0; i < columns_.size(); ++i) {
    const ColumnDef& c = columns_[i];
    checks_.push_back(ClausesOf(c, engine_));
    switch (engine_) {
      case Engine::kSqlite:
        break;
      case Engine::kPostgres:
        // PostgreSQL names its CHECKs; the clause keeps the name.
        for (Clause& clause : checks_.back()) {
          clause.sql = PostgresCheckName(table_, c.name);
        }
        break;
    }
    for (std::size_t k = 0; k < checks_.back().size(); ++k) {
      for (ColumnRule rule : checks_.back()[k].rules) {
        steps_.push_back({static_cast<std::uint32_t>(i),
                          static_cast<std::uint32_t>(k), rule});
      }
    }
  }
  for (const OrderRule& o : orders_) {
    order_columns_.push_back({ColumnIndex(columns_, o.low),
                              ColumnIndex(columns_, o.high)});
  }
}

// A column that is not there reads as 0.
bool RowRules::OrderHolds(const Order& order,
                          std::span<const Value> row) const {
  double low = 0, high = 0;
  if (order.low < columns_.size()) StoredReal(row[order.low], engine_, low);
  if (order.high < columns_.size()) StoredReal(row[order.high], engine_, high);
  return low <= high;
}

namespace {

// The column an order rule's failure names: its `low` column, or the
// first when there is none.
std::size_t FailedColumn(std::size_t low, std::size_t columns) {
  return low < columns ? low : 0;
}

// Whether one rule of a text/date column holds for a value that is not
// NULL, for the rules both engines judge alike on the stored text.
bool TextRuleHolds(ColumnRule rule, const ColumnDef& c, std::string_view text,
                   Engine engine) {
  switch (rule) {
    case ColumnRule::kLength:
      return TextLengthWithin(text, c.capacity, engine);
    case ColumnRule::kNoNul:
      return std::memchr(text.data(), '\0', text.size()) == nullptr;
    case ColumnRule::kNoTrailingBlank:
      return text.empty() || text.back() != ' ';
    default:
      return true;
  }
}

}  // namespace

std::optional<RuleFailure> RowRules::Check(std::span<const Value> row) const {
  return Check(row, {});
}

// A value left out was met before and broke none of its column's rules, so
// it cannot be the first to break one: judging the others alone finds the
// same first failure.
std::optional<RuleFailure> RowRules::Check(std::span<const Value> row,
                                           std::span<const char> changed) const {
  if (row.size() != columns_.size()) {
    return RuleFailure{std::min(row.size(), columns_.size()), ColumnRule::kType,
                       ""};
  }
  const char* marks = changed.size() == row.size() ? changed.data() : nullptr;
  switch (engine_) {
    case Engine::kSqlite:
      return CheckSqlite(row, marks);
    case Engine::kPostgres:
      return CheckPostgres(row, marks);
  }
  return CheckPostgres(row, marks);
}

// SQLite: NOT NULL over every column, then the column types, then each
// column's CHECKs in column order, then the table's.
std::optional<RuleFailure> RowRules::CheckSqlite(
    std::span<const Value> row, const char* changed) const {
  // One pass for NOT NULL and the types: a NULL where none may be comes
  // first wherever it is. A text column makes a text of any value; a real
  // column takes a text only when it reads as a number.
  std::size_t bad_type = columns_.size();
  for (std::size_t i = 0; i < columns_.size(); ++i) {
    if (changed != nullptr && !changed[i]) continue;
    const ColumnDef& c = columns_[i];
    if (ReadsAsNull(row[i], engine_)) {
      if (!c.optional) return RuleFailure{i, ColumnRule::kNotNull, ""};
      continue;
    }
    double ignored;
    if (bad_type == columns_.size() && c.type == ColumnType::kReal &&
        !std::holds_alternative<double>(row[i]) &&
        !StoredReal(row[i], engine_, ignored)) {
      bad_type = i;
    }
  }
  if (bad_type < columns_.size()) {
    return RuleFailure{bad_type, ColumnRule::kType, ""};
  }
  // The CHECKs' rules in order; each column's stored text made once.
  std::string scratch;
  std::size_t at = columns_.size();
  bool null = false;
  std::string_view text;
  for (const Step& step : steps_) {
    if (changed != nullptr && !changed[step.column]) continue;
    if (step.column != at) {
      at = step.column;
      const Value& v = row[at];
      null = ReadsAsNull(v, engine_);  // every CHECK lets NULL through
      if (!null) text = StoredText(v, engine_, scratch);
    }
    if (null) continue;
    const bool holds = step.rule == ColumnRule::kDate
                           ? SqliteDateHolds(text)
                           : TextRuleHolds(step.rule, columns_[at], text, engine_);
    if (!holds) {
      return RuleFailure{at, step.rule, checks_[at][step.clause].sql};
    }
  }
  for (std::size_t k = 0; k < orders_.size(); ++k) {
    if (!OrderHolds(order_columns_[k], row)) {
      return RuleFailure{FailedColumn(order_columns_[k].low, columns_.size()),
                         ColumnRule::kOrder, OrderSql(orders_[k])};
    }
  }
  return std::nullopt;
}

// PostgreSQL: the connection refuses a text holding NUL before sending;
// the server reads every parameter as its type (a text's domain checked
// then), then checks NOT NULL over every column, then the table's CHECKs
// by name.
std::optional<RuleFailure> RowRules::CheckPostgres(
    std::span<const Value> row, const char* changed) const {
  auto judged = [&](std::size_t i) { return changed == nullptr || changed[i]; };
  for (std::size_t i = 0; i < columns_.size(); ++i) {
    if (!judged(i)) continue;
    const auto* s = std::get_if<std::string>(&row[i]);
    if (s != nullptr && s->find('\0') != std::string::npos) {
      return RuleFailure{i, ColumnRule::kNoNul, ""};
    }
  }
  std::string scratch;
  for (std::size_t i = 0; i < columns_.size(); ++i) {
    const ColumnDef& c = columns_[i];
    if (!judged(i) || ReadsAsNull(row[i], engine_)) continue;
    if (!PostgresTypeHolds(c, row[i])) return RuleFailure{i, ColumnRule::kType, ""};
    if (c.type != ColumnType::kText) continue;
    // A text column's domain, checked as the value is read.
    const std::string_view text = StoredText(row[i], engine_, scratch);
    for (ColumnRule rule : {ColumnRule::kNoTrailingBlank, ColumnRule::kLength}) {
      if ((rule == ColumnRule::kLength || c.key) &&
          !TextRuleHolds(rule, c, text, engine_)) {
        return RuleFailure{i, rule, Lower(TextDomain(c.capacity, c.key)) + "_check"};
      }
    }
  }
  for (std::size_t i = 0; i < columns_.size(); ++i) {
    if (judged(i) && !columns_[i].optional && ReadsAsNull(row[i], engine_)) {
      return RuleFailure{i, ColumnRule::kNotNull, ""};
    }
  }
  // Every CHECK, by name.
  std::optional<RuleFailure> first;
  auto consider = [&](RuleFailure f) {
    if (!first || f.constraint < first->constraint) first = std::move(f);
  };
  for (std::size_t i = 0; i < columns_.size(); ++i) {
    const Value& v = row[i];
    if (!judged(i) || ReadsAsNull(v, engine_)) continue;
    for (const Clause& clause : checks_[i]) {
      for (ColumnRule rule : clause.rules) {
        const bool holds =
            rule == ColumnRule::kDate
                ? PostgresDateInRange(v)
                : TextRuleHolds(rule, columns_[i], StoredText(v, engine_, scratch),
                                engine_);
        if (!holds) {
          consider(RuleFailure{i, rule, clause.sql});
          break;
        }
      }
    }
  }
  for (const Order& o : order_columns_) {
    if (!OrderHolds(o, row)) {
      consider(RuleFailure{FailedColumn(o.low, columns_.size()),
                           ColumnRule::kOrder, PostgresCheckName(table_, "")});
    }
  }
  return first;
}

void RowRules::Refusal(const RuleFailure& f, std::span<const Value> row,
                       ErrorState& err) const {
  const std::size_t i = std::min(f.column, columns_.size() - 1);
  const ColumnDef& c = columns_[i];
  switch (engine_) {
    case Engine::kSqlite: {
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
    case Engine::kPostgres:
      break;
  }
  const std::string relation = Lower(table_);
  const std::string column = Lower(c.name);
  std::string scratch;
  const Value& v = i < row.size() ? row[i] : Value{};
  const std::string given =
      ReadsAsNull(v, engine_) ? "" : std::string(StoredText(v, engine_, scratch));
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
                     "invalid byte sequence for encoding \"UTF8\": " +
                         std::string(byte));
      } else if (c.type == ColumnType::kReal) {
        pg::SetError(err, "22P02",
                     "invalid input syntax for type double precision: \"" +
                         given + "\"");
      } else {
        unsigned y, m, d;
        const bool iso = ReadIsoDate(given, y, m, d);
        pg::SetError(err, iso ? "22008" : "22007",
                     iso ? "date/time field value out of range: \"" +
                               given + "\""
                         : "invalid input syntax for type date: \"" +
                               given + "\"");
      }
      return;
    case ColumnRule::kNotNull:
      pg::SetError(err, "23502",
                   "null value in column \"" + column +
                       "\" of relation \"" + relation +
                       "\" violates not-null constraint");
      return;
    default:
      if (c.type == ColumnType::kText) {
        pg::SetError(err, "23514",
                     "value for domain " +
                         Lower(TextDomain(c.capacity, c.key)) +
                         " violates check constraint \"" + f.constraint + "\"");
        return;
      }
      pg::SetError(err, "23514",
                   "new row for relation \"" + relation +
                       "\" violates check constraint \"" + f.constraint + "\"");
      return;
  }
}

}  // namespace zorve::host
