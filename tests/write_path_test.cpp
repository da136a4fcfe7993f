// The run's write path (write_path.h): the faster paths only where the
// database holds nothing but the schema, and otherwise every record meets
// the database's own rules. Under an operator's rules (a trigger that
// writes a row another table's CHECK refuses, a trigger that rewrites the
// new record into one a schema CHECK refuses, a CHECK of the operator's on
// NVN, a temporary trigger) a run refuses exactly the records the database
// refuses when they are written directly, logs its message and exits 6;
// with nothing of the operator's, the fast path writes the same batch,
// record for record, as the plain path.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "contracts/records.h"
#include "host/cli/exit_codes.h"
#include "host/db/connection.h"
#include "host/db/engine_offer.h"
#include "host/runtime/write_path.h"
#include "support/cli_runner.h"
#include "support/engines.h"
#include "support/stop_plant.h"
#include "support/test_database.h"

namespace zorve::host {
namespace {

using ::testing::HasSubstr;

// A record of the plant's period for employee E2 in batch 09, as a run
// would write it.
constexpr char kDirectInsert[] =
    "INSERT INTO NVN (TIPO_NOM, CLASE_NOM, ANO, MES, PRD, ENVIO, CONSECUTIVO, "
    "EMPLEADO, CONCEPTO, VALOR, FECHA_FIN, FECHA, OBSERVACION) VALUES ('01', "
    "'OBR', '2026', '11', '01', '09', 1, 'E2', 'PRB', 30, '2026-11-15', "
    "'2026-11-03', '')";

std::string PlpgsqlTrigger(const std::string& name, const std::string& when,
                           const std::string& body) {
  return "CREATE FUNCTION " + name + "() RETURNS trigger AS $$ BEGIN " + body +
         " END $$ LANGUAGE plpgsql; CREATE TRIGGER " + name + " " + when +
         " ON NVN FOR EACH ROW EXECUTE FUNCTION " + name + "()";
}

// NVN made again as it is, with `check` among its table constraints.
std::string NvnWithCheck(testing::TestDatabase& db, const std::string& check) {
  if (db.engine() == Engine::kPostgres)
    return "ALTER TABLE NVN ADD CONSTRAINT operator_rule CHECK (" + check + ")";
  std::string create =
      db.QueryText("SELECT sql FROM sqlite_master WHERE type = 'table' AND name = 'NVN'");
  const std::size_t end = create.rfind(')');
  create.insert(end, ",\n  CHECK (" + check + ")\n");
  return "ALTER TABLE NVN RENAME TO NVN_BEFORE; " + create +
         "; INSERT INTO NVN SELECT * FROM NVN_BEFORE; DROP TABLE NVN_BEFORE";
}

class WritePathTest : public ::testing::TestWithParam<Engine> {
 protected:
  void SetUp() override {
    db_ = testing::TestDatabase::Create(GetParam());
    ASSERT_TRUE(db_);
    db_->Exec(testing::kPlant);
  }
  bool Sqlite() const { return GetParam() == Engine::kSqlite; }

  // The path a run would take now, asked as the run asks it.
  WritePath Path() {
    Connection& db = db_->db();
    ErrorState err;
    WritePath path;
    EXPECT_TRUE(db.Begin(err)) << err.driver_text;
    EXPECT_TRUE(DecideWritePath(db, false, path, err)) << err.driver_text;
    EXPECT_TRUE(db.Rollback(err)) << err.driver_text;
    return path;
  }

  std::unique_ptr<testing::TestDatabase> db_;
};
ZORVE_INSTANTIATE_FOR_ENGINES(WritePathTest);

// On PostgreSQL the log lines go with COPY while RRU is as the schema makes
// it, its own index included; an index of the operator's (one that could
// refuse a line) sends them one by one.
TEST_P(WritePathTest, PostgresLogLinesGoApartOnlyWhileRruIsTheSchemas) {
  if (Sqlite()) GTEST_SKIP() << "SQLite adds log lines one by one";
  EXPECT_TRUE(Path().rru_apart);
  db_->Exec("CREATE UNIQUE INDEX operator_rru ON RRU (LINEA)");
  EXPECT_FALSE(Path().rru_apart);
  db_->Exec("DROP INDEX operator_rru; DROP INDEX RRU_EJECUCION; "
            "CREATE INDEX RRU_EJECUCION ON RRU (EJECUCION) WHERE EJECUCION > 0");
  EXPECT_FALSE(Path().rru_apart);
  EXPECT_TRUE(Path().nvn_apart);
}

TEST_P(WritePathTest, OperatorsRulesAreMetAsByADirectWriteAndTheFastPathWritesTheSameBatch) {
  struct Case {
    const char* name;
    std::string setup;
    bool fast;          // checks skipped (SQLite) and NVN's adds apart
    std::string kept;   // employees of the batch's records, in order
  };
  const bool sqlite = Sqlite();
  const std::vector<Case> cases = {
      {"nothing of the operator's", "", true, "E1,E2"},
      {"a trigger writes a row another table's CHECK refuses",
       "CREATE TABLE AUDIT (WHO TEXT CHECK (length(WHO) <= 3)); " +
           (sqlite ? std::string("CREATE TRIGGER audit_nvn AFTER INSERT ON NVN BEGIN "
                                 "INSERT INTO AUDIT VALUES ('toolong'); END")
                   : PlpgsqlTrigger("audit_nvn", "AFTER INSERT",
                                    "INSERT INTO AUDIT VALUES ('toolong'); RETURN NULL;")),
       false, ""},
      {"a trigger rewrites the record into one a schema CHECK refuses",
       sqlite ? "CREATE TRIGGER bad_date AFTER INSERT ON NVN BEGIN UPDATE NVN SET "
                "FECHA = '2026-13-45' WHERE ENVIO = NEW.ENVIO AND CONSECUTIVO = "
                "NEW.CONSECUTIVO; END"
              : PlpgsqlTrigger("bad_date", "BEFORE INSERT",
                               "NEW.FECHA := '10000-01-01'; RETURN NEW;"),
       false, ""},
      {"a trigger that changes nothing",
       sqlite ? "CREATE TRIGGER no_change AFTER INSERT ON NVN BEGIN SELECT 1; END"
              : PlpgsqlTrigger("no_change", "AFTER INSERT", "RETURN NULL;"),
       false, "E1,E2"},
      // Last: NVN stays made so.
      {"an operator's CHECK on NVN", NvnWithCheck(*db_, "EMPLEADO <> 'E2'"), false, "E1"},
  };
  std::vector<std::string> fast_rows;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    db_->Exec("DELETE FROM NVN; DELETE FROM RRU; DELETE FROM EJE");
    if (!c.setup.empty()) db_->Exec(c.setup);
    const WritePath path = Path();
    EXPECT_EQ(path.skip_checks, c.fast && sqlite);
    EXPECT_EQ(path.nvn_apart, c.fast);

    // What the database says to the same record written directly.
    ErrorState direct;
    const bool taken = db_->TryExec(kDirectInsert, direct);
    db_->Exec("DELETE FROM NVN; DELETE FROM RRU");
    if (sqlite) db_->Exec("DELETE FROM sqlite_sequence WHERE name = 'RRU'");

    std::vector<std::string> args = {"run", db_->target(), "--quiet"};
    for (const std::string& f : testing::PeriodFlags()) args.push_back(f);
    const testing::CliResult r = testing::RunZorve(args);
    // The plant logs an unknown concept: 6 with or without a refusal.
    EXPECT_EQ(r.code, cli::kExitLoggedErrors) << r.err;
    const std::vector<std::string> kept = testing::QueryRows(
        db_->db(), "SELECT EMPLEADO FROM NVN WHERE ENVIO = '01' ORDER BY CONSECUTIVO");
    std::string employees;
    for (const std::string& e : kept) employees += (employees.empty() ? "" : ",") + e;
    EXPECT_EQ(employees, c.kept);
    const std::vector<std::string> log =
        testing::QueryRows(db_->db(), "SELECT rtrim(LINEA) FROM RRU ORDER BY ID");
    const std::size_t refused = 2 - kept.size();
    ASSERT_EQ(log.size(), 1 + refused);
    if (taken) {
      EXPECT_EQ(refused, 0u);
    } else {
      // The database's own message (without the row PostgreSQL quotes),
      // in the log and the report.
      std::string message = direct.driver_text.substr(0, direct.driver_text.find('\n'));
      message = message.substr(0, message.find(" (Failing row"));
      ASSERT_FALSE(message.empty());
      for (std::size_t i = 1; i < log.size(); ++i) EXPECT_THAT(log[i], HasSubstr(message));
      EXPECT_THAT(r.out, HasSubstr(message));
      EXPECT_THAT(r.out, HasSubstr("Records refused: " + std::to_string(refused)));
    }
    EXPECT_EQ(db_->QueryText("SELECT ESCRITOS FROM EJE"), std::to_string(kept.size()));
    if (sqlite) {
      EXPECT_EQ(db_->QueryText("PRAGMA integrity_check"), "ok");
    }
    if (c.setup.find("AUDIT") != std::string::npos) {
      EXPECT_EQ(db_->QueryText("SELECT count(*) FROM AUDIT"), "0");
      db_->Exec("DROP TABLE AUDIT");
    }
    const std::vector<std::string> rows =
        testing::QueryRows(db_->db(), "SELECT * FROM NVN ORDER BY CONSECUTIVO");
    if (c.fast) fast_rows = rows;
    if (c.kept == "E1,E2") {
      EXPECT_EQ(rows, fast_rows);
    }
    if (sqlite) {
      db_->Exec("DROP TRIGGER IF EXISTS audit_nvn; DROP TRIGGER IF EXISTS bad_date; "
                "DROP TRIGGER IF EXISTS no_change");
    } else {
      db_->Exec("DROP FUNCTION IF EXISTS audit_nvn() CASCADE; DROP FUNCTION IF EXISTS "
                "bad_date() CASCADE; DROP FUNCTION IF EXISTS no_change() CASCADE; "
                "ALTER TABLE NVN DROP CONSTRAINT IF EXISTS operator_rule");
    }
  }
}

// Objects of the run's own connection: a temporary trigger closes every
// faster path, as one in the file does; a temporary table only the side
// connection, whose reads it could shadow.
TEST(WritePathSqliteTest, TheConnectionsOwnTemporaryObjectsAreCounted) {
  auto db = testing::TestDatabase::Create(Engine::kSqlite);
  ASSERT_TRUE(db);
  struct Case {
    const char* name;
    const char* setup;
    bool skip_checks, nvn_apart, side_connection;
  };
  const Case cases[] = {
      {"nothing", "", true, true, true},
      {"a temporary table", "CREATE TEMP TABLE scratch (X)", true, true, false},
      {"a temporary trigger",
       "CREATE TEMP TRIGGER own_trigger AFTER INSERT ON main.NVN BEGIN SELECT 1; END",
       false, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (*c.setup != '\0') db->Exec(c.setup);
    Connection& conn = db->db();
    ErrorState err;
    WritePath path;
    ASSERT_TRUE(conn.Begin(err)) << err.driver_text;
    ASSERT_TRUE(DecideWritePath(conn, false, path, err)) << err.driver_text;
    ASSERT_TRUE(conn.Rollback(err)) << err.driver_text;
    EXPECT_EQ(path.skip_checks, c.skip_checks);
    EXPECT_EQ(path.nvn_apart, c.nvn_apart);
    EXPECT_EQ(path.side_connection, c.side_connection);
  }
}

// An add behind that fails (its key taken) leaves the CHECKs on again when
// they are turned on: what is written next meets them.
TEST(WritePathSqliteTest, ChecksGoOnAgainAfterAFailedAddBehind) {
  auto db = testing::TestDatabase::Create(Engine::kSqlite);
  ASSERT_TRUE(db);
  Connection& c = db->db();
  ErrorState err;
  ASSERT_TRUE(c.Begin(err));
  ASSERT_TRUE(OfferOf(c).SkipChecks(true, err)) << err.driver_text;
  auto direct = c.Prepare(kDirectInsert, err);
  ASSERT_TRUE(direct && direct->Run({}, err)) << err.driver_text;
  EngineOffer::DeferredTable t;
  t.table = "NVN";
  std::vector<Value> row;
  for (const FieldDef& f : NVN::kLayout.fields) {
    t.columns.emplace_back(f.column);
    const std::string_view col = f.column;
    if (col == "CONSECUTIVO") row.emplace_back(1.0);
    else if (f.kind == FieldKind::kReal) row.emplace_back(30.0);
    else if (col == "FECHA" || col == "FECHA_FIN") row.emplace_back(std::string("2026-11-03"));
    else if (col == "TIPO_NOM") row.emplace_back(std::string("01"));
    else if (col == "CLASE_NOM") row.emplace_back(std::string("OBR"));
    else if (col == "ANO") row.emplace_back(std::string("2026"));
    else if (col == "MES") row.emplace_back(std::string("11"));
    else if (col == "PRD") row.emplace_back(std::string("01"));
    else if (col == "ENVIO") row.emplace_back(std::string("09"));
    else row.emplace_back(std::string());
  }
  t.number = static_cast<std::size_t>(FieldIndex(NVN::kLayout, "CONSECUTIVO"));
  ASSERT_TRUE(OfferOf(c).DeferAdds(t, err)) << err.driver_text;
  ASSERT_TRUE(OfferOf(c).QueueAdd("NVN", row, err)) << err.driver_text;
  EXPECT_FALSE(OfferOf(c).SendQueuedAdds(err));
  EXPECT_THAT(err.driver_text, HasSubstr("UNIQUE constraint failed"));
  EXPECT_TRUE(OfferOf(c).SkipChecks(false, err)) << err.driver_text;
  EXPECT_FALSE(OfferOf(c).checks_skipped());
  ASSERT_TRUE(c.Rollback(err));
  OfferOf(c).EndDeferredAdds(err);
  ErrorState refused;
  EXPECT_FALSE(db->TryExec("INSERT INTO CPT (CODIGO, DESCRIPCION) VALUES ('X ', '')", refused));
  EXPECT_THAT(refused.driver_text, HasSubstr("CHECK constraint failed"));
}

}  // namespace
}  // namespace zorve::host
