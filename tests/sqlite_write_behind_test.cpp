// The rows a SQLite connection adds behind (sqlite_write_behind.h) go in
// exactly as queued whichever way the thread inserts them: from the
// connection's chunk table, or bound when its name is a table's or a
// view's (in the file, a temporary one, an attached database's) or
// becomes one while the rows are being added. A table of that name is
// never read and keeps its rows.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "contracts/records.h"
#include "host/db/connection.h"
#include "host/db/engine_offer.h"
#include "support/test_database.h"

namespace zorve::host {
namespace {

constexpr char kChunkTable[] = "zorve_handed_rows";

// Record `n` of batch 09 of the plant's period.
std::vector<Value> Row(int n) {
  std::vector<Value> row;
  for (const FieldDef& f : NVN::kLayout.fields) {
    const std::string_view col = f.column;
    if (col == "CONSECUTIVO") row.emplace_back(static_cast<double>(n));
    else if (col == "VALOR") row.emplace_back(n * 0.5);
    else if (f.kind == FieldKind::kReal) row.emplace_back(30.0);
    else if (col == "FECHA" || col == "FECHA_FIN") row.emplace_back(std::string("2026-11-03"));
    else if (col == "TIPO_NOM") row.emplace_back(std::string("01"));
    else if (col == "CLASE_NOM") row.emplace_back(std::string("OBR"));
    else if (col == "ANO") row.emplace_back(std::string("2026"));
    else if (col == "MES") row.emplace_back(std::string("11"));
    else if (col == "PRD") row.emplace_back(std::string("01"));
    else if (col == "ENVIO") row.emplace_back(std::string("09"));
    // Texts that change every few rows and texts that never do.
    else if (col == "EMPLEADO") row.emplace_back("E" + std::to_string(n / 16));
    else if (col == "OBSERVACION") row.emplace_back(n % 7 == 0 ? "" : "obs " + std::to_string(n % 5));
    else row.emplace_back(std::string());
  }
  return row;
}

EngineOffer::DeferredTable NvnRequest() {
  EngineOffer::DeferredTable t;
  t.table = "NVN";
  for (const FieldDef& f : NVN::kLayout.fields) t.columns.emplace_back(f.column);
  t.number = static_cast<std::size_t>(FieldIndex(NVN::kLayout, "CONSECUTIVO"));
  return t;
}

// Queues `rows` rows from `from` and sends them; the test fails otherwise.
void AddRows(EngineOffer& c, int from, int rows) {
  ErrorState err;
  for (int n = from; n < from + rows; ++n) {
    ASSERT_TRUE(c.QueueAdd("NVN", Row(n), err)) << n << ": " << err.driver_text;
  }
  ASSERT_TRUE(c.SendQueuedAdds(err)) << err.driver_text;
}

TEST(SqliteWriteBehindTest, RowsGoInAsQueuedWhateverHoldsTheChunkTablesName) {
  struct Case {
    const char* name;
    const char* setup;  // before the adds
    const char* midway;  // run between two halves of the adds
  };
  const std::string other_table =
      std::string("CREATE TABLE ") + kChunkTable + " (c0, c1, c2); INSERT INTO " + kChunkTable +
      " VALUES (1, 2, 3)";
  const Case cases[] = {
      {"nothing", "", ""},
      {"a table of the file", other_table.c_str(), ""},
      {"a view", "CREATE VIEW zorve_HANDED_rows AS SELECT 1 AS c0", ""},
      {"a temporary table", "CREATE TEMP TABLE zorve_handed_rows (c0)", ""},
      {"an attached database's table", "ATTACH ':memory:' AS other; "
                                       "CREATE TABLE other.zorve_handed_rows (c0)", ""},
      {"a table made while the rows are added", "", other_table.c_str()},
      {"a setting changed while the rows are added", "",
       "PRAGMA ignore_check_constraints = OFF"},
  };
  // More than a few chunks, and a last one not full.
  constexpr int kRows = 5000;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto db = testing::TestDatabase::Create(Engine::kSqlite);
    ASSERT_TRUE(db);
    if (*c.setup != '\0') db->Exec(c.setup);
    Connection& conn = db->db();
    EngineOffer& offer = OfferOf(conn);
    ErrorState err;
    ASSERT_TRUE(conn.Begin(err)) << err.driver_text;
    ASSERT_TRUE(offer.SkipChecks(true, err)) << err.driver_text;
    ASSERT_TRUE(offer.DeferAdds(NvnRequest(), err)) << err.driver_text;
    AddRows(offer, 1, kRows / 2);
    if (*c.setup == '\0') {
      // Another statement naming the chunk table (a query of the
      // operator's) reads no row of it, whatever the thread is inserting.
      for (int n = kRows / 2 + 1; n < kRows / 2 + 1500; ++n) {
        ASSERT_TRUE(offer.QueueAdd("NVN", Row(n), err)) << err.driver_text;
      }
      EXPECT_EQ(testing::QueryText(conn, std::string("SELECT count(*) FROM ") + kChunkTable),
                "0");
      ASSERT_TRUE(offer.SendQueuedAdds(err)) << err.driver_text;
    }
    if (*c.midway != '\0') {
      ASSERT_TRUE(conn.ExecuteScript(c.midway, err)) << err.driver_text;
    }
    const int next = *c.setup == '\0' ? kRows / 2 + 1500 : kRows / 2 + 1;
    AddRows(offer, next, kRows + 1 - next);
    ASSERT_TRUE(offer.EndDeferredAdds(err)) << err.driver_text;
    EXPECT_EQ(testing::QueryText(conn, "SELECT COUNT(*) FROM NVN"), std::to_string(kRows));
    EXPECT_EQ(testing::QueryText(conn, "SELECT SUM(VALOR) FROM NVN"),
              testing::ValueText(Value{kRows * (kRows + 1) / 4.0}));
    // Row by row: the texts kept once for rows alike are each row's own.
    EXPECT_EQ(testing::QueryText(conn, "SELECT COUNT(*) FROM NVN WHERE EMPLEADO = 'E' || "
                                       "CAST(CAST(CONSECUTIVO AS INTEGER) / 16 AS TEXT) AND "
                                       "OBSERVACION = CASE WHEN CAST(CONSECUTIVO AS INTEGER) % 7 "
                                       "= 0 THEN '' ELSE 'obs ' || (CAST(CONSECUTIVO AS "
                                       "INTEGER) % 5) END"),
              std::to_string(kRows));
    if (std::string(c.setup).find("INSERT") != std::string::npos ||
        std::string(c.midway).find("INSERT") != std::string::npos) {
      EXPECT_EQ(testing::QueryText(conn, std::string("SELECT COUNT(*) || c0 || c1 || c2 FROM ") +
                                             kChunkTable),
                "1123");
    }
    ASSERT_TRUE(conn.Rollback(err)) << err.driver_text;
  }
}

}  // namespace
}  // namespace zorve::host
