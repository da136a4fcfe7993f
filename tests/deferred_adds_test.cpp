// A run's adds on each engine: where they are queued and sent together
// (PostgreSQL), a refused add still logs the database's own error and the
// records after it are written; a trigger on NVN makes every add go alone;
// a statement that reads NVN sees the rows queued before it.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

#include "contracts/records.h"
#include "host/data/sql_table.h"
#include "host/db/engine_offer.h"
#include "host/runtime/run_transaction.h"
#include "host/runtime/session.h"
#include "run/generate.h"
#include "support/engines.h"
#include "support/period_session.h"
#include "support/stop_plant.h"
#include "support/test_database.h"

namespace zorve::host {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using testing::kConceptLine;
using testing::kPlant;

class DeferredAddsTest : public ::testing::TestWithParam<Engine> {
 protected:
  void SetUp() override {
    db_ = testing::TestDatabase::Create(GetParam());
    ASSERT_TRUE(db_);
    db_->Exec(kPlant);
  }

  RunReport Generation() {
    session_ = testing::OpenPeriodSession(*db_);
    return RunGeneration(*session_, &Generate, RunOptions{});
  }

  std::vector<std::string> Column(const std::string& sql) {
    std::vector<std::string> out;
    ErrorState err;
    auto st = db_->db().Prepare(sql, err);
    EXPECT_TRUE(st && st->Run({}, err)) << err.driver_text;
    while (st && st->Step(err)) out.push_back(testing::ValueText(st->Column(0)));
    return out;
  }
  bool Sqlite() const { return GetParam() == Engine::kSqlite; }

  std::unique_ptr<testing::TestDatabase> db_;
  std::unique_ptr<Session> session_;
};
ZORVE_INSTANTIATE_FOR_ENGINES(DeferredAddsTest);

// E1's record (number 1) is refused, E2's (number 2) written after it.
TEST_P(DeferredAddsTest, ARefusedAddLogsTheDatabasesErrorAndTheRestAreWritten) {
  struct Case {
    const char* name;
    std::string setup;
    std::string error;  // in the add's log line
  };
  std::vector<Case> cases = {
      {"duplicate key",
       "INSERT INTO NVN (TIPO_NOM, CLASE_NOM, ANO, MES, PRD, ENVIO, CONSECUTIVO, "
       "EMPLEADO, CONCEPTO, VALOR, FECHA_FIN, FECHA, OBSERVACION) VALUES ('01', "
       "'OBR', '2026', '11', '01', '01', 1, 'OLD', 'PRA', 99, '2026-11-15', "
       "'2026-11-02', '')",
       Sqlite() ? "UNIQUE constraint failed" : "duplicate key value violates unique"},
      {"trigger", testing::RefuseNovelties(GetParam(), "NEW.EMPLEADO = 'E1'"),
       "refused by test"},
  };
  if (!Sqlite()) {
    // A column narrower than the schema's: the adds go alone.
    cases.push_back({"value over its column",
                     "UPDATE EMP SET UNIDAD = 'LONG UNIT' WHERE CODIGO = 'E1'; "
                     "ALTER TABLE NVN ALTER COLUMN UNIDAD TYPE varchar(4)",
                     "value too long for type character varying(4)"});
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    db_->Exec("DELETE FROM NVN; DELETE FROM RRU");
    db_->Exec(c.setup);
    const RunReport r = Generation();
    ASSERT_EQ(r.outcome, RunOutcome::kCompleted) << r.error << r.stop_message;
    ASSERT_EQ(r.log.size(), 2u);
    EXPECT_EQ(r.log[0], kConceptLine);
    EXPECT_THAT(r.log[1], HasSubstr(" -grabando NVN- "));
    EXPECT_THAT(r.log[1], HasSubstr(c.error));
    EXPECT_EQ(r.records_attempted, 2);
    EXPECT_EQ(r.records_written, 1);
    EXPECT_THAT(Column("SELECT EMPLEADO FROM NVN WHERE EMPLEADO <> 'OLD'"),
                ElementsAre("E2"));
    EXPECT_THAT(Column("SELECT CONSECUTIVO FROM NVN WHERE EMPLEADO = 'E2'"),
                ElementsAre("2"));
    db_->Exec(Sqlite() ? "DROP TRIGGER IF EXISTS refuse_nvn"
                       : "DROP TRIGGER IF EXISTS refuse_nvn ON NVN");
  }
}

// Rows added to NVN while its adds are deferred are read by a pass-through
// query and by a fetch by key that come after them, and a rollback drops
// them.
TEST_P(DeferredAddsTest, AStatementThatReadsNvnSeesTheRowsAddedBeforeIt) {
  Connection& db = db_->db();
  ErrorState err;
  ASSERT_TRUE(db.Begin(err));
  EngineOffer::DeferredTable t;
  t.table = "NVN";
  for (const FieldDef& f : NVN::kLayout.fields) t.columns.emplace_back(f.column);
  t.number = static_cast<std::size_t>(FieldIndex(NVN::kLayout, "CONSECUTIVO"));
  t.read_by_name_only = true;  // the query below names NVN
  t.side_reads = true;
  const bool deferred = OfferOf(db).DeferAdds(t, err);
  ASSERT_TRUE(err.ok()) << err.driver_text;
  EXPECT_TRUE(deferred);
  SqlTable nvn(TableId::NVN, db);
  SqlTable other(TableId::MADJ, db);
  nvn.Open(0);
  other.Open(0);
  // The key of the plant's batch, record number `n`, in a cleared buffer.
  const auto key = [](RecordBuffer& b, double n) {
    b.Clear();
    for (const auto& [field, value] :
         {std::pair{NVN::TIPO_NOM, "01"}, {NVN::CLASE_NOM, "OBR"}, {NVN::ANO, "2026"},
          {NVN::MES, "11"}, {NVN::PRD, "01"}, {NVN::ENVIO, "01"}})
      b.Set(field, value);
    b.Set(NVN::CONSECUTIVO, n);
  };
  for (int i = 1; i <= 3; ++i) {
    RecordBuffer& b = nvn.buffer();
    key(b, i);
    b.Set(NVN::EMPLEADO, "E" + std::to_string(i));
    b.Set(NVN::FECHA_FIN, RecordDate{15, 11, 2026});
    b.Set(NVN::FECHA, RecordDate{2, 11, 2026});
    b.SetNotNull(NVN::OBSERVACION);
    nvn.Add();
    ASSERT_TRUE(nvn.error().ok()) << nvn.error().text << " " << nvn.error().driver_text;
    if (i == 2) {
      other.Execute("SELECT COUNT(*) AS CODIGO FROM NVN");
      ASSERT_TRUE(other.error().ok()) << other.error().driver_text;
      ASSERT_EQ(other.Next(), 0);
      EXPECT_EQ(other.buffer().Get(MADJ::CODIGO), "2");
    }
  }
  key(nvn.buffer(), 3);
  EXPECT_EQ(nvn.FetchByKey(), 0);
  EXPECT_EQ(nvn.buffer().Get(NVN::EMPLEADO), "E3");
  nvn.Close(0);
  other.Close(0);
  ASSERT_TRUE(db.Rollback(err));
  EXPECT_TRUE(OfferOf(db).EndDeferredAdds(err));
  EXPECT_EQ(db_->QueryText("SELECT COUNT(*) FROM NVN"), "0");
}

// Many rows added apart from the statements between them (on PostgreSQL a
// COPY that stays open while rows stream on; on SQLite a thread that
// inserts them): whatever needs the connection comes after the rows before
// it. Rows added stay through a refused statement after them, a commit
// keeps them all, a rollback none, and a row the database refuses fails
// every statement after it and the commit.
TEST_P(DeferredAddsTest, ManyRowsAddedApartComeBeforeWhatFollowsThem) {
  Connection& c = db_->db();
  testing::TestDatabase* db = db_.get();
  constexpr int kRows = 2500;  // past the first COPY's chunk and its stream block
  // One NVN row of the batch, record number `n`; `envio` its batch code.
  const auto row = [](int n, const std::string& envio) {
    std::vector<Value> r;
    for (const FieldDef& f : NVN::kLayout.fields) {
      const std::string_view col = f.column;
      if (col == "CONSECUTIVO") r.emplace_back(double(n));
      else if (f.kind == FieldKind::kReal) r.emplace_back(1.5);
      else if (col == "FECHA" || col == "FECHA_FIN") r.emplace_back(std::string("2026-11-02"));
      else if (col == "ENVIO") r.emplace_back(envio);
      else if (col == "EMPLEADO") r.emplace_back("E" + std::to_string(n));
      else r.emplace_back(std::string(col.substr(0, 2)));
    }
    return r;
  };
  struct Case {
    const char* name;
    int refused_at;  // a row the server refuses (a key with a trailing blank)
    bool commit;
    std::string kept;
  };
  const Case cases[] = {
      {"committed", 0, true, std::to_string(kRows)},
      {"rolled back", 0, false, "0"},
      {"refused by the database", 1700, true, "0"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    db->Exec("DELETE FROM NVN");
    const std::string employees = db->QueryText("SELECT count(*) FROM EMP");
    ErrorState err;
    ASSERT_TRUE(c.Begin(err));
    // A table the transaction changed before its rows were added: a query
    // of it sees the change.
    auto change = c.Prepare("UPDATE CPT SET DESCRIPCION = 'CHANGED'", err);
    ASSERT_TRUE(change && change->Run({}, err)) << err.driver_text;
    EngineOffer::DeferredTable t;
    t.table = "NVN";
    for (const FieldDef& f : NVN::kLayout.fields) t.columns.emplace_back(f.column);
    t.number = static_cast<std::size_t>(FieldIndex(NVN::kLayout, "CONSECUTIVO"));
    t.read_by_name_only = true;
    t.side_reads = true;
    ASSERT_TRUE(OfferOf(c).DeferAdds(t, err)) << err.driver_text;
    bool failed = false;
    for (int n = 1; n <= kRows && !failed; ++n) {
      const std::vector<Value> r = row(n, n == k.refused_at ? "1 " : "01");
      if (!OfferOf(c).QueueAdd("NVN", r, err)) {
        ASSERT_FALSE(err.ok()) << "row " << n << " not queued";
        failed = true;
        break;
      }
      // A query of another table, then one the database refuses, while
      // rows are being added.
      if (n == 1200 || n == 2200) {
        auto st = c.Prepare("SELECT count(*) FROM EMP", err);
        if (!st || !st->Run({}, err) || !st->Step(err)) {
          failed = true;
          break;
        }
        EXPECT_EQ(testing::ValueText(st->Column(0)), employees);
        auto changed = c.Prepare("SELECT min(DESCRIPCION) FROM CPT", err);
        if (!changed || !changed->Run({}, err) || !changed->Step(err)) {
          failed = true;
          break;
        }
        EXPECT_EQ(testing::ValueText(changed->Column(0)), "CHANGED");
        if (Sqlite()) {
          // What the connection itself did is told by it, not another.
          // (A refused row may be told here as at any statement.)
          auto state = c.Prepare("SELECT changes() FROM CPT LIMIT 1", err);
          if (!state || !state->Run({}, err) || !state->Step(err)) {
            ASSERT_NE(k.refused_at, 0) << err.driver_text;
            failed = true;
            break;
          }
          EXPECT_NE(testing::ValueText(state->Column(0)), "0");
        }
        auto bad = c.Prepare(Sqlite() ? "SELECT abs(-9223372036854775807 - 1) FROM CPT"
                                      : "SELECT 1 / (count(*) - count(*)) FROM CPT",
                             err);
        ASSERT_TRUE(bad) << err.driver_text;
        EXPECT_FALSE(bad->Run({}, err));
        if (Sqlite() && k.refused_at == 0) {
          // A query's many rows come whole and in order, and one that fails
          // on its 150th row gives the rows before it, then its error.
          const std::string numbers =
              "WITH RECURSIVE N(X) AS (SELECT 1 UNION ALL SELECT X + 1 FROM N "
              "WHERE X < 200) SELECT ";
          for (const bool failing : {false, true}) {
            auto q = c.Prepare(numbers + (failing ? "CASE WHEN X = 150 THEN "
                                                    "abs(-9223372036854775807 - 1) "
                                                    "ELSE X END FROM N"
                                                  : "X FROM N"),
                               err);
            ASSERT_TRUE(q && q->Run({}, err)) << err.driver_text;
            int seen = 0;
            while (q->Step(err)) {
              ASSERT_EQ(testing::ValueText(q->Column(0)), std::to_string(++seen));
            }
            EXPECT_EQ(seen, failing ? 149 : 200);
            EXPECT_EQ(err.ok(), !failing) << err.driver_text;
          }
          // What was added so far is in the table for a query that reads it.
          auto count = c.Prepare("SELECT count(*) FROM NVN", err);
          ASSERT_TRUE(count && count->Run({}, err) && count->Step(err)) << err.driver_text;
          EXPECT_EQ(testing::ValueText(count->Column(0)), std::to_string(n));
        }
      }
    }
    if (k.refused_at == 0) {
      ASSERT_FALSE(failed) << err.driver_text;
      auto st = c.Prepare("SELECT count(*) FROM NVN", err);
      ASSERT_TRUE(st && st->Run({}, err) && st->Step(err)) << err.driver_text;
      EXPECT_EQ(testing::ValueText(st->Column(0)), std::to_string(kRows));
    } else {
      // The refusal comes back with a later statement, at the latest at
      // commit.
      ErrorState end;
      const bool committed = !failed && c.Commit(end);
      EXPECT_FALSE(committed);
      if (!failed) err = end;
      EXPECT_THAT(err.driver_text,
                  HasSubstr(Sqlite() ? "CHECK constraint failed" : "zorve_key_2"));
    }
    if (k.commit && k.refused_at == 0) {
      EXPECT_TRUE(c.Commit(err)) << err.driver_text;
    } else {
      c.Rollback(err);
    }
    OfferOf(c).EndDeferredAdds(err);
    EXPECT_EQ(db->QueryText("SELECT COUNT(*) FROM NVN"), k.kept);
  }
}

// A role that may add rows but neither lock NVN (nor the tables the run
// reads, for the read cache) nor make temporary tables still runs: its adds
// go one by one, nothing is cached.
TEST(DeferredAddsPostgresTest, ARoleThatMayOnlyAddRowsStillRuns) {
  auto db = testing::TestDatabase::Create(Engine::kPostgres);
  ASSERT_TRUE(db);
  db->Exec(kPlant);
  const std::string role = "zorve_adder_" + std::to_string(::getpid());
  db->Exec("CREATE ROLE " + role + " LOGIN; GRANT USAGE ON SCHEMA public TO " + role +
           "; GRANT SELECT ON ALL TABLES IN SCHEMA public TO " + role +
           "; GRANT INSERT ON NVN, RRU, EJE TO " + role + "; GRANT UPDATE ON EJE TO " + role +
           "; GRANT USAGE ON ALL SEQUENCES IN SCHEMA public TO " + role +
           "; DO $$ BEGIN EXECUTE format('REVOKE TEMPORARY ON DATABASE %I FROM "
           "PUBLIC', current_database()); END $$");
  std::string target = db->target();
  const std::size_t user = target.find("user=");
  ASSERT_NE(user, std::string::npos) << target;
  target.replace(user + 5, target.find('&', user) - (user + 5), role);
  {
    std::unique_ptr<Session> session = testing::OpenPeriodSession(*db, target);
    ASSERT_TRUE(session);
    const RunReport r = RunGeneration(*session, &Generate, RunOptions{});
    ASSERT_EQ(r.outcome, RunOutcome::kCompleted) << r.error;
    EXPECT_EQ(r.records_written, 2);
  }
  EXPECT_EQ(db->QueryText("SELECT COUNT(*) FROM NVN"), "2");
  db->Exec("DROP OWNED BY " + role + "; DROP ROLE " + role);
}

}  // namespace
}  // namespace zorve::host
