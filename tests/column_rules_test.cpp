// The host's row check against the database's own: one table of rows, each
// inserted directly and checked in the host, must be refused by both or by
// neither, with the same rule and the same error.
#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "host/db/engine_values.h"
#include "host/schema/column_rules.h"
#include "host/schema/schema_builder.h"
#include "support/engines.h"
#include "support/test_database.h"

namespace zorve::host {
namespace {

using zorve::testing::TestDatabase;
using Changes = std::map<std::string, Value>;

// One row to try, written as its differences from BaseRow. The expected rule is kept per engine
// because the two can refuse one row for different reasons: an impossible date breaks kDate on
// SQLite but kType on PostgreSQL, whose date type rejects it before a CHECK runs.
struct RowCase {
  const char* what;
  TableId table;
  // Values that replace the base row's, by column name; empty leaves the base row as it is. Each
  // name must be a column of `table`, since the lookup in TryBothWays ends only at a match.
  Changes changes;
  // The rule the row breaks on SQLite and on PostgreSQL; nothing: taken.
  std::optional<ColumnRule> sqlite;
  std::optional<ColumnRule> postgres;
};

// One character more than EMPLEADO takes; the cases with 20 characters are its accepted
// neighbours.
const std::string kLong21(21, 'x');
// Twenty two-byte characters, so 20 characters in 40 bytes: a check that counted bytes against
// EMPLEADO's limit of 20 would refuse it.
const std::string kEnye20 = [] {
  std::string s;
  for (int i = 0; i < 20; ++i) s += "\xC3\xB1";
  return s;
}();

// A row of `table` that every engine takes; `n` keeps its key unique.
std::vector<Value> BaseRow(const TableDef& table, int n) {
  // Built in TableColumns order, the order InsertSql names the columns in, so the values bind by
  // position. Key texts are all "K"; only the real columns, set to `n`, tell one row from the
  // next.
  std::vector<Value> row;
  for (const ColumnDef& c : TableColumns(table)) {
    switch (c.type) {
      case ColumnType::kText:
        row.emplace_back(std::string(c.key ? "K" : ""));
        break;
      case ColumnType::kReal:
        row.emplace_back(static_cast<double>(n));
        break;
      case ColumnType::kDate:
        row.emplace_back(std::string("2026-03-02"));
        break;
    }
  }
  // The index is a position in TIM's column order: the fourth column gets n + 1 where the other
  // reals keep n, so moving that table's columns affects this line.
  if (table.layout == &TIM::kLayout) row[3] = static_cast<double>(n + 1);
  return row;
}

// Builds an INSERT that names every column and binds every value. Nothing is spelled into the SQL,
// so a NUL, a NaN or a malformed text reaches the engine as the case gives it.
std::string InsertSql(const TableDef& table, Connection& db) {
  std::string cols, params;
  int i = 0;
  for (const ColumnDef& c : TableColumns(table)) {
    cols += (i ? ", " : "") + std::string(c.name);
    // Placeholders are numbered from 1 while `i` counts from 0; the engine's connection supplies
    // their spelling.
    params += (i ? ", " : "") + db.Placeholder(i + 1);
    ++i;
  }
  return "INSERT INTO " + std::string(table.layout->table) + " (" + cols +
         ") VALUES (" + params + ")";
}

// Tries each case's row both ways on `engine`: checked in the host and
// inserted directly, refused by both or by neither, with the same error.
void TryBothWays(Engine engine, const std::vector<RowCase>& cases) {
  // One database serves all the cases of a call, so rows taken earlier are still there when later
  // ones are inserted.
  auto t = TestDatabase::Create(engine);
  ASSERT_NE(t, nullptr);
  int n = 0;
  for (const RowCase& c : cases) {
    // Advanced for every case, refused ones included, so two base rows of one table never share
    // their numbers and a duplicate key is not mistaken for a broken rule.
    ++n;
    const TableDef& table = SchemaTable(c.table);
    const RowRules rules = TableRules(table, engine);
    std::vector<Value> row = BaseRow(table, n);
    // One flag per column, parallel to `row`: the second Check below judges the flagged columns.
    std::vector<char> changed(row.size(), 0);
    for (const auto& [column, value] : c.changes) {
      std::size_t i = 0;
      while (rules.columns()[i].name != column) ++i;
      row[i] = value;
      changed[i] = 1;
    }
    SCOPED_TRACE(std::string(c.what) + " (" + std::string(table.layout->table) + ")");

    // The host's verdict, reached without the database; nothing means that the row is taken.
    const std::optional<RuleFailure> host = rules.Check(row);
    const std::optional<ColumnRule> expected =
        engine == Engine::kSqlite ? c.sqlite : c.postgres;
    // Must stop here on a mismatch, because `*expected` is read next. The assertion leaves the
    // function, so the remaining cases of the table are not tried.
    ASSERT_EQ(host.has_value(), expected.has_value());
    if (host) {
      EXPECT_EQ(RuleName(host->rule), RuleName(*expected));
    }
    // The base row breaks no rule: judging the changed values alone gives
    // the same answer.
    const std::optional<RuleFailure> again = rules.Check(row, changed);
    ASSERT_EQ(again.has_value(), host.has_value());
    if (host) {
      // For a row that breaks several rules this also pins the order: judging the changed columns
      // alone must meet the same failure first, in the same column and under the same constraint.
      EXPECT_EQ(again->column, host->column);
      EXPECT_EQ(RuleName(again->rule), RuleName(host->rule));
      EXPECT_EQ(again->constraint, host->constraint);
    }

    ErrorState db_err;
    std::unique_ptr<Statement> insert =
        t->db().Prepare(InsertSql(table, t->db()), db_err);
    ASSERT_NE(insert, nullptr) << db_err.driver_text;
    const bool taken = insert->Run(row, db_err);
    // Only recorded, not fatal: a disagreement with the database still lets the later cases run.
    EXPECT_EQ(taken, !host.has_value()) << db_err.driver_text;
    // The errors can be compared only when both sides refused; otherwise one of them does not
    // exist.
    if (!host || taken) continue;

    ErrorState host_err;
    // Turns the failure into the error the host would report for this row, to be held against the
    // one the database gave.
    rules.Refusal(*host, row, host_err);
    EXPECT_EQ(host_err.text, db_err.text);
    EXPECT_EQ(host_err.code, db_err.code);
    // SQLite's message must match in full, PostgreSQL's only at its start: rfind from position 0
    // finds the host's text there or not at all.
    if (engine == Engine::kSqlite) {
      EXPECT_EQ(host_err.driver_text, db_err.driver_text);
    } else {
      // The server's primary message; the DETAIL that repeats the row
      // follows it.
      EXPECT_EQ(db_err.driver_text.rfind(host_err.driver_text, 0), 0u)
          << host_err.driver_text << "\n" << db_err.driver_text;
    }
  }
}

class ColumnRulesTest : public ::testing::TestWithParam<Engine> {};

TEST_P(ColumnRulesTest, HostRefusesExactlyTheRowsTheDatabaseRefuses) {
  using R = ColumnRule;
  // SQLite stores a NaN as NULL, so there it breaks NOT NULL; PostgreSQL keeps it as a number and
  // takes the row.
  const double nan = std::nan("");
  // The last two fields are the SQLite and PostgreSQL verdicts. Year 0 and year 10000 show the
  // split: PostgreSQL has no year 0, so its type refuses it (kType), but it can read year 10000,
  // which is left to the CHECK (kDate).
  const std::vector<RowCase> cases = {
      {"a valid novelty", TableId::NVN, {}, {}, {}},
      {"a text in a real", TableId::NVN, {{"CANTIDAD", std::string("many")}},
       R::kType, R::kType},
      {"a number as text in a real", TableId::NVN,
       {{"CANTIDAD", std::string(" 12")}}, {}, {}},
      {"a whole number in a real", TableId::NVN,
       {{"CANTIDAD", std::int64_t{7}}}, {}, {}},
      {"NaN in a real", TableId::NVN, {{"CANTIDAD", nan}}, R::kNotNull, {}},
      {"a text over its length", TableId::NVN, {{"EMPLEADO", kLong21}},
       R::kLength, R::kLength},
      {"characters counted, not bytes", TableId::NVN,
       {{"EMPLEADO", kEnye20}}, {}, {}},
      {"a number over a text's length", TableId::NVN,
       {{"CONCEPTO", std::int64_t{12345}}}, R::kLength, R::kLength},
      {"a key text with a trailing blank", TableId::NVN,
       {{"ENVIO", std::string("1 ")}}, R::kNoTrailingBlank,
       R::kNoTrailingBlank},
      {"a trailing blank outside the key", TableId::NVN,
       {{"EMPLEADO", std::string("E1 ")}}, {}, {}},
      {"an impossible date", TableId::NVN,
       {{"FECHA", std::string("2026-02-30")}}, R::kDate, R::kType},
      {"a leap day", TableId::NVN, {{"FECHA", std::string("2024-02-29")}}, {},
       {}},
      {"year 0", TableId::NVN, {{"FECHA", std::string("0000-01-01")}},
       R::kDate, R::kType},
      {"year 10000", TableId::NVN, {{"FECHA", std::string("10000-01-01")}},
       R::kDate, R::kDate},
      {"no date", TableId::NVN, {{"FECHA", Value{}}}, R::kNotNull,
       R::kNotNull},
      {"no remark", TableId::NVN, {{"OBSERVACION", Value{}}}, R::kNotNull,
       R::kNotNull},
      {"a NUL in a text", TableId::NVN,
       {{"UNIDAD", std::string("A\0B", 3)}}, R::kNoNul, R::kNoNul},
      {"a text that is not UTF-8", TableId::NVN,
       {{"UNIDAD", std::string("\xFF")}}, {}, R::kType},
      // SQLite checks NOT NULL first, PostgreSQL a text's domain as it
      // reads the value.
      {"no date and a key text with a trailing blank", TableId::NVN,
       {{"ENVIO", std::string("1 ")}, {"FECHA", Value{}}}, R::kNotNull,
       R::kNoTrailingBlank},
      // SQLite checks types before CHECKs, PostgreSQL values in column order.
      {"a text over its length and a text in a later real", TableId::NVN,
       {{"EMPLEADO", kLong21}, {"CANTIDAD", std::string("many")}}, R::kType,
       R::kLength},
      {"CHECKs in column order, or by name", TableId::NVN,
       {{"ENVIO", std::string("1 ")}, {"ANO", std::string("26 ")}},
       R::kNoTrailingBlank, R::kNoTrailingBlank},
      {"an empty start date", TableId::EMP, {{"FECHA_INGRESO", Value{}}}, {},
       {}},
      {"a key text with a trailing blank", TableId::EMP,
       {{"CODIGO", std::string("E ")}}, R::kNoTrailingBlank,
       R::kNoTrailingBlank},
      {"a range upside down", TableId::TIM,
       {{"DESDE", 5.0}, {"HASTA", 4.0}}, R::kOrder, R::kOrder},
      {"a one-point range", TableId::TIM, {{"DESDE", 4.0}, {"HASTA", 4.0}},
       {}, {}},
  };

  TryBothWays(GetParam(), cases);
}

// Texts judged without counting (no more bytes than characters allowed)
// and texts that must be counted, side by side, at the limits of each rule;
// and the order in which a row's failures are met.
TEST_P(ColumnRulesTest, ShortcutsJudgeAsTheDatabaseDoes) {
  using R = ColumnRule;
  const std::string x20(20, 'x');
  const std::string enye21 = kEnye20 + "\xC3\xB1";
  // Malformed texts show how SQLite counts: 21 stray continuation bytes are 21 characters and too
  // long, while a lead byte takes the 20 after it along and makes one character, which fits.
  // PostgreSQL refuses both as invalid UTF-8. In a valid text, 19 ASCII characters and a
  // three-byte one are 22 bytes but 20 characters, so the byte count alone cannot refuse it.
  const std::vector<RowCase> cases = {
      {"20 ASCII characters", TableId::NVN, {{"EMPLEADO", x20}}, {}, {}},
      {"20 two-byte characters", TableId::NVN, {{"EMPLEADO", kEnye20}}, {},
       {}},
      {"21 ASCII characters", TableId::NVN, {{"EMPLEADO", kLong21}},
       R::kLength, R::kLength},
      {"21 two-byte characters", TableId::NVN, {{"EMPLEADO", enye21}},
       R::kLength, R::kLength},
      {"19 ASCII and a three-byte character", TableId::NVN,
       {{"EMPLEADO", std::string(19, 'x') + "\xE2\x82\xAC"}}, {}, {}},
      {"19 ASCII and a four-byte character", TableId::NVN,
       {{"EMPLEADO", std::string(19, 'x') + "\xF0\x9F\x98\x80"}}, {}, {}},
      {"a number within a text's length", TableId::NVN,
       {{"EMPLEADO", std::int64_t{42}}}, {}, {}},
      {"a NUL after 20 characters", TableId::NVN,
       {{"EMPLEADO", x20 + std::string(1, '\0')}}, R::kNoNul, R::kNoNul},
      {"a NUL before a tail over the length", TableId::NVN,
       {{"EMPLEADO", std::string("x\0", 2) + std::string(30, 'x')}},
       R::kNoNul, R::kNoNul},
      {"21 bytes that continue no character", TableId::NVN,
       {{"EMPLEADO", std::string(21, '\x80')}}, R::kLength, R::kType},
      {"a lead byte and 20 continuation bytes", TableId::NVN,
       {{"EMPLEADO", "\xC3" + std::string(20, '\x80')}}, {}, R::kType},
      {"a key text of two two-byte characters", TableId::NVN,
       {{"ENVIO", std::string("\xC3\xB1\xC3\xB1")}}, {}, {}},
      {"a two-byte character and a trailing blank in a key", TableId::NVN,
       {{"ENVIO", std::string("\xC3\xB1 ")}}, R::kNoTrailingBlank,
       R::kNoTrailingBlank},
      {"a key text over its length with a trailing blank", TableId::NVN,
       {{"ENVIO", std::string("\xC3\xB1" "1 ")}}, R::kLength,
       R::kNoTrailingBlank},
      {"a NUL and a trailing blank in a key", TableId::NVN,
       {{"ENVIO", std::string("1\0 ", 3)}}, R::kNoNul, R::kNoNul},
      {"month 13", TableId::NVN, {{"FECHA", std::string("2026-13-01")}},
       R::kDate, R::kType},
      {"April 31", TableId::NVN, {{"FECHA", std::string("2026-04-31")}},
       R::kDate, R::kType},
      {"February 29 of a common year", TableId::NVN,
       {{"FECHA_FIN", std::string("2023-02-29")}}, R::kDate, R::kType},
      {"day 0", TableId::NVN, {{"FECHA", std::string("2026-03-00")}},
       R::kDate, R::kType},
      {"an impossible optional date", TableId::EMP,
       {{"FECHA_INGRESO", std::string("2026-02-30")}}, R::kDate, R::kType},
      {"an empty text in a real", TableId::NVN,
       {{"CANTIDAD", std::string("")}}, R::kType, R::kType},
      {"a blank in a real", TableId::NVN, {{"VALOR", std::string(" ")}},
       R::kType, R::kType},
      {"an exponent as text in a real", TableId::NVN,
       {{"VALOR", std::string("1e3")}}, {}, {}},
      {"texts in two reals", TableId::NVN,
       {{"CANTIDAD", std::string("many")}, {"VALOR", std::string("x")}},
       R::kType, R::kType},
      // SQLite meets a missing value in any column before any type.
      {"a text in a real and a later missing date", TableId::NVN,
       {{"CANTIDAD", std::string("many")}, {"FECHA_FIN", Value{}}},
       R::kNotNull, R::kType},
      {"a text over its length and a later missing date", TableId::NVN,
       {{"EMPLEADO", kLong21}, {"FECHA", Value{}}}, R::kNotNull,
       R::kLength},
  };
  TryBothWays(GetParam(), cases);
}

// The length shortcut gives the count's answer for every capacity.
TEST(TextLengthWithinTest, AgreesWithTheCount) {
  // Besides plain and multi-byte texts: a stray continuation byte, one continuation byte too many,
  // and a NUL in the middle, where a count is easiest to get wrong.
  const std::vector<std::string> texts = {
      "", "x", "xyz", "\xC3\xB1\xC3\xB1", "a\x80", "\xC3\x80\x80",
      std::string("ab\0cd", 5), "\xE2\x82\xAC!", "\xF0\x9F\x98\x80"};
  for (Engine engine : {Engine::kSqlite, Engine::kPostgres}) {
    for (const std::string& s : texts) {
      // Runs from no room at all to one more than the byte length, crossing the point where the
      // answer turns. Two two-byte characters are tried with capacities 0 to 5, and fit from 2 on.
      for (std::size_t cap = 0; cap <= s.size() + 1; ++cap) {
        EXPECT_EQ(TextLengthWithin(s, cap, engine),
                  TextLength(s, engine) <= cap)
            << s << " " << cap;
      }
    }
  }
}

// The cast below needs the TableId values to run from 0 to kTableCount - 1 without gaps.
TEST(ColumnRulesLayoutTest, EveryDataLayerTableHasItsSchemaTable) {
  for (int i = 0; i < kTableCount; ++i) {
    const auto id = static_cast<TableId>(i);
    // Compares addresses, not contents: both must point to the same layout object. BaseRow relies
    // on such identity when it recognises TIM by its layout.
    EXPECT_EQ(SchemaTable(id).layout, &LayoutOf(id));
  }
}

// Gives the TEST_P tests above their engines; without it they would have no parameter to run with.
// The two plain TESTs do not depend on it.
ZORVE_INSTANTIATE_FOR_ENGINES(ColumnRulesTest);

}  // namespace
}  // namespace zorve::host
