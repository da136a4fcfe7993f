// The host's row check against the database's own: one table of rows, each
// inserted directly and checked in the host, must be refused by both or by
// neither, with the same rule and the same error.
#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "host/db/column_rules.h"
#include "host/db/schema_builder.h"
#include "support/engines.h"
#include "support/test_database.h"

namespace zorve::host {
namespace {

using zorve::testing::TestDatabase;
using Changes = std::map<std::string, Value>;

struct RowCase {
  const char* what;
  TableId table;
  Changes changes;
  // The rule the row breaks on SQLite and on PostgreSQL; nothing: taken.
  std::optional<ColumnRule> sqlite;
  std::optional<ColumnRule> postgres;
};

const std::string kLong21(21, 'x');
const std::string kEnye20 = [] {
  std::string s;
  for (int i = 0; i < 20; ++i) s += "\xC3\xB1";
  return s;
}();

// A row of `table` that every engine takes; `n` keeps its key unique.
std::vector<Value> BaseRow(const TableDef& table, int n) {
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
  if (table.layout == &TIM::kLayout) row[3] = static_cast<double>(n + 1);
  return row;
}

std::string InsertSql(const TableDef& table, Connection& db) {
  std::string cols, params;
  int i = 0;
  for (const ColumnDef& c : TableColumns(table)) {
    cols += (i ? ", " : "") + std::string(c.name);
    params += (i ? ", " : "") + db.Placeholder(i + 1);
    ++i;
  }
  return "INSERT INTO " + std::string(table.layout->table) + " (" + cols +
         ") VALUES (" + params + ")";
}

class ColumnRulesTest : public ::testing::TestWithParam<Engine> {};

TEST_P(ColumnRulesTest, HostRefusesExactlyTheRowsTheDatabaseRefuses) {
  using R = ColumnRule;
  const double nan = std::nan("");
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

  auto t = TestDatabase::Create(GetParam());
  ASSERT_NE(t, nullptr);
  int n = 0;
  for (const RowCase& c : cases) {
    ++n;
    const TableDef& table = SchemaTable(c.table);
    const RowRules rules = TableRules(table, GetParam());
    std::vector<Value> row = BaseRow(table, n);
    for (const auto& [column, value] : c.changes) {
      std::size_t i = 0;
      while (rules.columns()[i].name != column) ++i;
      row[i] = value;
    }
    SCOPED_TRACE(std::string(c.what) + " (" + std::string(table.layout->table) + ")");

    const std::optional<RuleFailure> host = rules.Check(row);
    const std::optional<ColumnRule> expected =
        GetParam() == Engine::kSqlite ? c.sqlite : c.postgres;
    ASSERT_EQ(host.has_value(), expected.has_value());
    if (host) {
      EXPECT_EQ(RuleName(host->rule), RuleName(*expected));
    }

    ErrorState db_err;
    std::unique_ptr<Statement> insert =
        t->db().Prepare(InsertSql(table, t->db()), db_err);
    ASSERT_NE(insert, nullptr) << db_err.driver_text;
    const bool taken = insert->Run(row, db_err);
    EXPECT_EQ(taken, !host.has_value()) << db_err.driver_text;
    if (!host || taken) continue;

    ErrorState host_err;
    rules.Refusal(*host, row, host_err);
    EXPECT_EQ(host_err.text, db_err.text);
    EXPECT_EQ(host_err.code, db_err.code);
    if (GetParam() == Engine::kSqlite) {
      EXPECT_EQ(host_err.driver_text, db_err.driver_text);
    } else {
      // The server's primary message; the DETAIL that repeats the row
      // follows it.
      EXPECT_EQ(db_err.driver_text.rfind(host_err.driver_text, 0), 0u)
          << host_err.driver_text << "\n" << db_err.driver_text;
    }
  }
}

TEST(ColumnRulesLayoutTest, EveryDataLayerTableHasItsSchemaTable) {
  for (int i = 0; i < kTableCount; ++i) {
    const auto id = static_cast<TableId>(i);
    EXPECT_EQ(SchemaTable(id).layout, &LayoutOf(id));
  }
}

ZORVE_INSTANTIATE_FOR_ENGINES(ColumnRulesTest);

}  // namespace
}  // namespace zorve::host
