// Column rules: what a schema column accepts, written down once.
//
// Every rule the schema puts on a column (its type, not-null, a text's length
// in characters, no NUL in a text, no trailing blank in a key text, a date
// that exists in range) and on a table (one column not above another) is
// defined here, and used both ways:
//  - ColumnSql / OrderSql generate the column's definition and its CHECKs
//    for each engine (the schema builder assembles them into tables);
//  - RowRules checks a row in the host and refuses exactly the rows the
//    engine would refuse when the row is inserted, with the error the engine
//    would give (SQLite: its result code, code text and message;
//    PostgreSQL: its SQLSTATE, condition text and primary message, without
//    the detail that repeats the row).
//
// A row is given as the data layer binds it (SqlTable): one Value per column
// in the table's column order (for a table numbered by a leading ID, the
// columns after it); text as UTF-8, reals as double (a whole number is
// judged as the real it becomes), dates as ISO text "YYYY-MM-DD" or NULL.
// Values of other forms are judged as the engine would read them where that
// is well defined (a number in a text column is judged by the text the
// engine stores; a text in a real column by the number it reads as). On
// PostgreSQL a date text is judged in its ISO form only: any other text in
// a date column counts as refused; a text column's rules are its domain's,
// met as the value is read. When a row breaks several rules, the one
// reported is the one the engine meets first.
//
// Use (the schema's table of a data-layer table, schema_builder.h):
//   const RowRules rules = TableRules(SchemaTable(TableId::NVN), engine);
//   if (auto broken = rules.Check(row)) rules.Refusal(*broken, row, err);
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "host/db/connection.h"

namespace zorve::host {

enum class ColumnType : std::uint8_t { kText, kReal, kDate };

// One column as the schema defines it.
struct ColumnDef {
  std::string_view name;  // upper case
  ColumnType type = ColumnType::kText;
  std::uint32_t capacity = 0;  // text: characters it holds
  bool key = false;            // part of the primary key
  bool optional = false;       // may be NULL (dates only; NULL = no date)
};

// A table rule: the value of `low` is not above the value of `high` (both
// real columns), SQL "low <= high".
struct OrderRule {
  std::string_view low;
  std::string_view high;
};

enum class ColumnRule : std::uint8_t {
  kNotNull,         // a value is given (not NULL)
  kType,            // the value reads as the column's type
  kLength,          // text: at most `capacity` characters
  kNoNul,           // text: no NUL character
  kNoTrailingBlank, // key text: does not end with a blank
  kDate,            // date: exists, from 0001-01-01 to 9999-12-31
  kOrder,           // table rule: low <= high
};

// Short English name of a rule ("not null", "type", "length", ...).
std::string_view RuleName(ColumnRule rule);

// The column's definition after its name: type, NOT NULL, DEFAULT and its
// CHECKs, for `engine`.
std::string ColumnSql(const ColumnDef& column, Engine engine);

// PostgreSQL: the domain of a text column of `capacity` characters
// ("ZORVE_TEXT_20"; a key column's, "ZORVE_KEY_20", also refuses trailing
// blanks), and the statement that creates it. Its CHECK sits in the
// domain, whose constraints the server keeps parsed, rather than on each
// column, whose CHECKs it would read again for every statement that adds a
// row.
std::string TextDomain(std::uint32_t capacity, bool key);
std::string CreateTextDomainSql(std::uint32_t capacity, bool key);

// The table CHECK of an order rule (without CHECK and its parentheses).
std::string OrderSql(const OrderRule& rule);

// Which column of a row broke which rule (for kOrder: the `low` column).
struct RuleFailure {
  std::size_t column;
  ColumnRule rule;
  // The engine's constraint the rule belongs to, as it names it in its
  // message: SQLite the CHECK's text, PostgreSQL the constraint name; empty
  // for a rule that is no CHECK (not null, type; PostgreSQL: NUL).
  std::string constraint;
};

// The rules of one table for one engine, prepared once for checking many
// rows.
class RowRules {
 public:
  RowRules(std::string_view table, std::vector<ColumnDef> columns,
           std::vector<OrderRule> orders, Engine engine);

  // One CHECK of a column: SQLite its text, PostgreSQL its name; and the
  // rules it holds, tried in order.
  struct Clause {
    std::string sql;
    std::vector<ColumnRule> rules;
  };

  std::string_view table() const { return table_; }
  std::span<const ColumnDef> columns() const { return columns_; }

  // The first rule the row breaks, in the order the engine checks them;
  // nothing when the engine would take the row (uniqueness aside). A row
  // with another number of values than columns is a kType failure of the
  // first missing or extra column.
  std::optional<RuleFailure> Check(std::span<const Value> row) const;

  // Check for a row whose values not marked in `changed` (one mark per
  // value, nonzero: changed) are those of a row that broke no rule: only
  // the marked values and the table rules are judged, with the answer
  // Check gives. Marks of another number than the values judge them all.
  std::optional<RuleFailure> Check(std::span<const Value> row,
                                   std::span<const char> changed) const;

  // The error the engine gives for `failure` of `row`.
  void Refusal(const RuleFailure& failure, std::span<const Value> row,
               ErrorState& err) const;

 private:
  // One rule of a column's CHECK, as CheckSqlite tries it: the column's
  // CHECKs flattened, column by column, in the order the engine meets them.
  struct Step {
    std::uint32_t column;
    std::uint32_t clause;  // index into checks_[column]
    ColumnRule rule;
  };
  // The columns of an order rule (the number of columns for one not
  // there, which reads as 0).
  struct Order {
    std::size_t low;
    std::size_t high;
  };

  // `changed`: nullptr, every value; else the marks of Check.
  std::optional<RuleFailure> CheckSqlite(std::span<const Value> row,
                                         const char* changed) const;
  std::optional<RuleFailure> CheckPostgres(std::span<const Value> row,
                                           const char* changed) const;
  bool OrderHolds(const Order& order, std::span<const Value> row) const;

  std::string table_;
  std::vector<ColumnDef> columns_;
  std::vector<OrderRule> orders_;
  Engine engine_;
  std::vector<std::vector<Clause>> checks_;  // per column, its CHECKs
  std::vector<Step> steps_;                  // checks_ flattened
  std::vector<Order> order_columns_;         // per order rule, in order
};

}  // namespace zorve::host
