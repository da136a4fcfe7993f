// The host runtime in-process: a Session over a real database of each
// engine, with the library's own Generate as the entry. Covers one run per transaction
// (commit, dry run, the query-failure stop ended or continued, refused
// begin and commit), the tables a run leaves open, the per-thread tables,
// the service library made afresh per run, the display's throttle, the stop
// dialog's policies and zorve_host().
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "host/db/engine_offer.h"
#include "host/runtime/register/log_lines.h"
#include "host/runtime/run_transaction.h"
#include "host/runtime/session.h"
#include "host/runtime/stop_text.h"
#include "host/runtime/terminal_prompt.h"
#include "run/generate.h"
#include "support/engines.h"
#include "support/period_session.h"
#include "support/stop_plant.h"
#include "support/test_database.h"

namespace zorve::host {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using testing::Fault;
using testing::kConceptLine;
using testing::kKBStatement;
using testing::kPlant;
using testing::RefuseKB;

constexpr char kNoGeneration[] = " Error Generacion No Realizada - REVISE";

// Every log line added makes a row that breaks a deferred foreign key,
// which only COMMIT checks.
const char* RefuseCommit(Engine engine) {
  if (engine == Engine::kSqlite) {
    return R"sql(
      CREATE TABLE PARENT (ID INTEGER PRIMARY KEY);
      CREATE TABLE CHILD (P INTEGER REFERENCES PARENT (ID)
                          DEFERRABLE INITIALLY DEFERRED);
      CREATE TRIGGER RRU_CHILD AFTER INSERT ON RRU
        BEGIN INSERT INTO CHILD VALUES (42); END;
    )sql";
  }
  return R"sql(
      CREATE TABLE PARENT (ID integer PRIMARY KEY);
      CREATE TABLE CHILD (P integer REFERENCES PARENT (ID)
                          DEFERRABLE INITIALLY DEFERRED);
      CREATE FUNCTION rru_child() RETURNS trigger AS $$
        BEGIN INSERT INTO CHILD VALUES (42); RETURN NEW; END $$
        LANGUAGE plpgsql;
      CREATE TRIGGER RRU_CHILD AFTER INSERT ON RRU FOR EACH ROW
        EXECUTE FUNCTION rru_child();
    )sql";
}

// Sessions over a fresh database; the run tests repeat for every engine.
class SessionTestBase {
 protected:
  void Open(Engine engine) {
    db_ = testing::TestDatabase::Create(engine);
    ASSERT_TRUE(db_);
    session_ = NewSession();
    ASSERT_TRUE(session_);
  }

  std::unique_ptr<Session> NewSession() { return testing::OpenPeriodSession(*db_); }

  RunReport Generation(RunOptions options = {}) {
    return RunGeneration(*session_, &Generate, options);
  }

  int Count(const std::string& table) {
    return std::stoi(db_->QueryText("SELECT COUNT(*) FROM " + table));
  }
  std::vector<std::string> Column(const std::string& sql) {
    std::vector<std::string> out;
    ErrorState err;
    auto st = db_->db().Prepare(sql, err);
    EXPECT_TRUE(st && st->Run({}, err)) << err.driver_text;
    if (!st) return out;
    while (st->Step(err)) {
      const Value v = st->Column(0);
      const auto* s = std::get_if<std::string>(&v);
      out.push_back(s ? *s : "?");
    }
    return out;
  }
  std::vector<std::string> Log() {
    return Column("SELECT rtrim(LINEA) FROM RRU ORDER BY ID");
  }

  void ExpectAllTablesClosed() {
    for (int i = 0; i < kTableCount; ++i) {
      EXPECT_EQ(session_->table(static_cast<TableId>(i)).Status() & 0xFu, 0u)
          << "table " << LayoutOf(static_cast<TableId>(i)).table;
    }
  }

  std::unique_ptr<testing::TestDatabase> db_;
  std::unique_ptr<Session> session_;
};

class SessionRunTest : public SessionTestBase,
                       public ::testing::TestWithParam<Engine> {
 protected:
  void SetUp() override { Open(GetParam()); }
};
ZORVE_INSTANTIATE_FOR_ENGINES(SessionRunTest);

class SessionTest : public SessionTestBase, public ::testing::Test {
 protected:
  void SetUp() override { Open(Engine::kSqlite); }
};

TEST_P(SessionRunTest, EmptyDatabaseRunCompletesWithItsOneLogLine) {
  const RunReport r = Generation();
  EXPECT_EQ(r.outcome, RunOutcome::kCompleted) << r.error;
  EXPECT_THAT(r.log, ElementsAre(kNoGeneration));
  EXPECT_EQ(r.records_attempted, 0);
  EXPECT_EQ(r.total_value, 0);
  EXPECT_FALSE(r.period_found);
  EXPECT_THAT(r.warnings, IsEmpty());
  EXPECT_THAT(Log(), ElementsAre(kNoGeneration));  // committed
  ExpectAllTablesClosed();
  EXPECT_EQ(zorve_host(), nullptr);  // current only during the run
}

TEST_P(SessionRunTest, RunCommitsItsNoveltiesAndReportsOnlyItsOwnLines) {
  db_->Exec(kPlant);
  db_->Exec("INSERT INTO RRU (LINEA) VALUES ('an earlier run')");
  const RunReport r = Generation();
  ASSERT_EQ(r.outcome, RunOutcome::kCompleted) << r.error;
  EXPECT_THAT(r.log, ElementsAre(kConceptLine));
  EXPECT_EQ(r.records_attempted, 2);
  EXPECT_EQ(r.total_value, 60);
  EXPECT_EQ(session_->GLO().NUMERO, 2);
  EXPECT_THAT(Column("SELECT EMPLEADO FROM NVN ORDER BY CONSECUTIVO"),
              ElementsAre("E1", "E2"));
  EXPECT_EQ(db_->QueryText("SELECT SUM(VALOR) FROM NVN"), "60");
  EXPECT_THAT(Log(), ElementsAre("an earlier run", kConceptLine));
  EXPECT_TRUE(r.kept);
  EXPECT_EQ(r.records_written, 2);
  EXPECT_EQ(r.problem_lines, 1);
  ExpectAllTablesClosed();

  // A second run of the same session reports its own growth only.
  db_->Exec("DELETE FROM NVN");
  const RunReport again = Generation();
  EXPECT_EQ(again.records_attempted, 2);
  EXPECT_EQ(session_->GLO().NUMERO, 4);
}

TEST_P(SessionRunTest, DryRunReportsWhatItDidAndLeavesTheDatabaseAsItWas) {
  db_->Exec(kPlant);
  RunOptions options;
  options.finish = RunFinish::kRollBack;
  const RunReport r = Generation(options);
  ASSERT_EQ(r.outcome, RunOutcome::kCompleted) << r.error;
  EXPECT_EQ(r.records_attempted, 2);
  EXPECT_THAT(r.log, ElementsAre(kConceptLine));
  EXPECT_EQ(r.records_written, 2);  // counted before the rollback
  EXPECT_FALSE(r.kept);
  EXPECT_EQ(Count("NVN"), 0);
  EXPECT_EQ(Count("RRU"), 0);
  EXPECT_EQ(session_->GLO().NUMERO, 0);  // the records it counted are gone
}

TEST_P(SessionRunTest, QueryFailureStopEndedOrContinued) {
  struct Case {
    StopPolicy policy;
    RunOutcome outcome;
    std::vector<std::string> novelties;
    std::vector<std::string> log;
  };
  const Case cases[] = {
      // Ended: E1's novelty goes with the rollback, the log stays.
      {StopPolicy::kEnd, RunOutcome::kEndedAtStop, {}, {kConceptLine}},
      // Continued: E2 has no value, E1's novelty is kept. (A log line is a
      // blank-filled field: its trailing blank does not show.)
      {StopPolicy::kContinue,
       RunOutcome::kCompleted,
       {"E1"},
       {kConceptLine, " Error Revise GRabacion de Produccion"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.policy == StopPolicy::kEnd ? "end" : "continue");
    session_.reset();
    db_.reset();
    SetUp();
    db_->Exec(kPlant);
    const Fault fault = RefuseKB(GetParam());
    db_->Exec(fault.sql);
    RunOptions options;
    options.on_query_failure = c.policy;
    const RunReport r = Generation(options);
    EXPECT_EQ(r.outcome, c.outcome) << r.error;
    EXPECT_EQ(Column("SELECT EMPLEADO FROM NVN ORDER BY CONSECUTIVO"), c.novelties);
    EXPECT_EQ(Log(), c.log);
    EXPECT_EQ(r.log, c.log);
    EXPECT_EQ(session_->clipboard(), kKBStatement);
    EXPECT_THAT(r.warnings, IsEmpty());
    ExpectAllTablesClosed();
    if (c.policy == StopPolicy::kEnd) {
      EXPECT_EQ(r.statement, kKBStatement);
      EXPECT_THAT(r.stop_message, HasSubstr(fault.error));
      EXPECT_THAT(r.stop_message, HasSubstr(kKBStatement));
      EXPECT_EQ(r.records_attempted, 1);     // what the run got to do
      EXPECT_EQ(session_->GLO().NUMERO, 0);  // but nothing of it stays
      EXPECT_EQ(session_->GLO().VALORES, 0);
      EXPECT_EQ(r.stops_continued, 0);
      EXPECT_FALSE(r.kept);
    } else {
      EXPECT_EQ(r.records_attempted, 1);
      EXPECT_EQ(session_->GLO().NUMERO, 1);
      EXPECT_EQ(r.stops_continued, 1);
      EXPECT_TRUE(r.kept);
    }
  }
}

TEST_P(SessionRunTest, ReportCountsOnlyTheRecordsThisRunWrote) {
  db_->Exec(kPlant);
  // Number 1 of the batch is taken already: E1's record is refused, E2's
  // (number 2) is written.
  db_->Exec(R"sql(
    INSERT INTO NVN (TIPO_NOM, CLASE_NOM, ANO, MES, PRD, ENVIO, CONSECUTIVO,
                     EMPLEADO, CONCEPTO, VALOR, FECHA_FIN, FECHA, OBSERVACION)
      VALUES ('01', 'OBR', '2026', '11', '01', '01', 1, 'OLD', 'PRA', 99,
              '2026-11-15', '2026-11-02', '');
  )sql");
  const RunReport r = Generation();
  ASSERT_EQ(r.outcome, RunOutcome::kCompleted) << r.error;
  EXPECT_EQ(r.batch_before, 1);
  EXPECT_EQ(r.records_attempted, 2);
  EXPECT_EQ(r.total_value, 60);  // the host total counts the refused one
  EXPECT_EQ(r.records_written, 1);
  EXPECT_EQ(r.records_refused(), 1);
  EXPECT_EQ(r.value_written, 30);
  ASSERT_EQ(r.concepts.size(), 1u);
  EXPECT_EQ(r.concepts[0].concept_code, "PRB");
  EXPECT_EQ(r.concepts[0].description, "Prima B");
  EXPECT_EQ(r.concepts[0].employees, 1);
  EXPECT_EQ(r.concepts[0].records, 1);
  EXPECT_EQ(r.concepts[0].value, 30);
  EXPECT_TRUE(r.period_found);
  EXPECT_EQ(r.master_rows, 3);
  EXPECT_EQ(r.problem_lines, 2);  // the unknown concept, the refused add
  EXPECT_THAT(Column("SELECT EMPLEADO FROM NVN ORDER BY CONSECUTIVO"),
              ElementsAre("OLD", "E2"));
}

// E1 and E2 both get concept PRA, whose production query is the same text
// for both. Adding E1's record makes a trigger add a row of that
// production: E2's query must read it, not the rows E1's query gave.
TEST_P(SessionRunTest, ProductionChangedByATriggerIsReadByTheNextEmployee) {
  db_->Exec(kPlant);
  db_->Exec("UPDATE OGR SET DATO = 'D1' WHERE EMPLEADO = 'E2'");
  const std::string insert =
      "INSERT INTO NVDJ (INDICE, CODIGO, FECHA, DESCRIPCION, CANTIDAD) "
      "VALUES ('L1', 'KA', '2026-11-04', '', 5)";
  if (GetParam() == Engine::kSqlite) {
    db_->Exec("CREATE TRIGGER more_production AFTER INSERT ON NVN "
              "WHEN NEW.EMPLEADO = 'E1' BEGIN " + insert + "; END;");
  } else {
    db_->Exec("CREATE FUNCTION more_production() RETURNS trigger AS $$ BEGIN "
              "IF NEW.EMPLEADO = 'E1' THEN " + insert + "; END IF; "
              "RETURN NEW; END $$ LANGUAGE plpgsql; "
              "CREATE TRIGGER more_production AFTER INSERT ON NVN FOR EACH ROW "
              "EXECUTE FUNCTION more_production();");
  }
  const RunReport r = Generation();
  ASSERT_EQ(r.outcome, RunOutcome::kCompleted) << r.error;
  EXPECT_THAT(Column("SELECT EMPLEADO || ' ' || CAST(FECHA AS TEXT) FROM NVN "
                     "ORDER BY CONSECUTIVO"),
              ElementsAre("E1 2026-11-02", "E2 2026-11-02", "E2 2026-11-04"));
  EXPECT_EQ(r.records_written, 3);
}

// What another session could do while a run was under way, as seen from
// inside the run (after the library's work, before the run commits).
struct MidRun {
  Session* session = nullptr;
  testing::TestDatabase* other = nullptr;
  bool cache_on = false;       // the run's clock was stable
  bool other_may_write = true;  // the other session got a writer's lock
};
MidRun* mid_run = nullptr;

void GenerateThenWriteElsewhere() {
  Generate();
  mid_run->cache_on = OfferOf(mid_run->session->db()).changes().stable();
  ErrorState err;
  mid_run->other_may_write = mid_run->other->TryExec(
      "BEGIN; LOCK TABLE CPT IN ROW EXCLUSIVE MODE NOWAIT", err);
  mid_run->other->TryExec("ROLLBACK", err);
}

// On PostgreSQL a run holds the tables it reads against other sessions'
// writes while it keeps their rows; with a function of the user's in the
// database (a query could read a table without naming it) it keeps no rows
// and holds nothing. Either way the run completes.
TEST_P(SessionRunTest, OtherSessionsCannotChangeWhatTheRunKeepsMidRun) {
  if (GetParam() != Engine::kPostgres) GTEST_SKIP() << "a PostgreSQL matter";
  db_->Exec(kPlant);
  struct Case {
    const char* setup;
    bool cache_on;
  } const cases[] = {
      {"", true},
      {"CREATE FUNCTION zorve_any() RETURNS int AS 'SELECT 1' LANGUAGE sql", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.setup);
    if (*c.setup) db_->Exec(c.setup);
    db_->Exec("DELETE FROM NVN");
    MidRun seen;
    seen.session = session_.get();
    seen.other = db_.get();
    mid_run = &seen;
    const RunReport r = RunGeneration(*session_, &GenerateThenWriteElsewhere, {});
    mid_run = nullptr;
    ASSERT_EQ(r.outcome, RunOutcome::kCompleted) << r.error;
    EXPECT_EQ(seen.cache_on, c.cache_on);
    EXPECT_EQ(seen.other_may_write, !c.cache_on);
    // Once the run has ended, the other session writes again.
    db_->Exec("BEGIN; LOCK TABLE CPT IN ROW EXCLUSIVE MODE NOWAIT; ROLLBACK");
  }
}

// Rows of the run's batch that a second session adds during the run: one
// at the number the run's first add then takes, one at a number the run
// never reaches.
testing::TestDatabase* foreign_writer = nullptr;
constexpr char kForeignRows[] =
    "INSERT INTO NVN (TIPO_NOM, CLASE_NOM, ANO, MES, PRD, ENVIO, CONSECUTIVO, "
    "EMPLEADO, CONCEPTO, VALOR, FECHA_FIN, FECHA) VALUES "
    "('01', 'OBR', '2026', '11', '01', '01', 1, 'OTHER', 'PRA', 7, '2026-11-15', "
    "'2026-11-02'), "
    "('01', 'OBR', '2026', '11', '01', '01', 100000, 'OTHER', 'PRB', 9, "
    "'2026-11-15', '2026-11-02')";

// Between two of the run's numbers: never one of them.
constexpr char kForeignRowBetween[] =
    "INSERT INTO NVN (TIPO_NOM, CLASE_NOM, ANO, MES, PRD, ENVIO, CONSECUTIVO, "
    "EMPLEADO, CONCEPTO, VALOR, FECHA_FIN, FECHA) VALUES "
    "('01', 'OBR', '2026', '11', '01', '01', 1.5, 'OTHER', 'PRB', 5, '2026-11-15', "
    "'2026-11-02')";
const char* foreign_rows = kForeignRows;

void OtherSessionWritesThenGenerate() {
  foreign_writer->Exec(foreign_rows);
  Generate();
}

// A trigger of the operator's on NVN sends the run's adds one by one, NVN
// not locked, so that another session may write the batch meanwhile. Its
// rows are never counted as the run's: the record whose number it took is
// refused and counted so, in the report and in the register.
TEST_P(SessionRunTest, AnotherSessionsRowsInTheBatchAreNeverTheRuns) {
  if (GetParam() != Engine::kPostgres)
    GTEST_SKIP() << "on SQLite the run holds the only write lock";
  db_->Exec(kPlant);
  db_->Exec(
      "CREATE FUNCTION keep_row() RETURNS trigger AS $$ BEGIN RETURN NEW; END $$ "
      "LANGUAGE plpgsql; CREATE TRIGGER keep_row BEFORE INSERT ON NVN FOR EACH "
      "ROW EXECUTE FUNCTION keep_row()");
  const RunReport alone = Generation();
  ASSERT_EQ(alone.outcome, RunOutcome::kCompleted) << alone.error;
  ASSERT_EQ(alone.records_written, 2);
  ASSERT_EQ(alone.records_refused(), 0);
  const double first = std::stod(db_->QueryText("SELECT VALOR FROM NVN WHERE CONSECUTIVO = 1"));
  db_->Exec("DELETE FROM NVN; DELETE FROM RRU; DELETE FROM EJE");

  foreign_writer = db_.get();
  const RunReport r = RunGeneration(*session_, &OtherSessionWritesThenGenerate, {});
  foreign_writer = nullptr;
  ASSERT_EQ(r.outcome, RunOutcome::kCompleted) << r.error;
  EXPECT_EQ(r.records_attempted, alone.records_attempted);
  EXPECT_EQ(r.records_written, 1);
  EXPECT_EQ(r.records_refused(), 1);
  EXPECT_EQ(r.value_written, alone.value_written - first);
  ASSERT_EQ(r.concepts.size(), 1u);
  EXPECT_EQ(r.concepts[0].concept_code, "PRB");
  EXPECT_EQ(r.concepts[0].employees, 1);
  EXPECT_EQ(r.concepts[0].records, 1);
  EXPECT_EQ(testing::QueryRows(db_->db(), "SELECT INTENTADOS, ESCRITOS, RECHAZADOS, VALOR FROM EJE"),
            (std::vector<std::string>{"2|1|1|" + testing::ValueText(Value{r.value_written})}));
  // The other session's rows stay, and so does the one the run wrote.
  EXPECT_EQ(Column("SELECT EMPLEADO FROM NVN ORDER BY CONSECUTIVO"),
            (std::vector<std::string>{"OTHER", "E2", "OTHER"}));

  // A row numbered between two of the run's records is not one of them.
  db_->Exec("DELETE FROM NVN; DELETE FROM RRU; DELETE FROM EJE");
  foreign_writer = db_.get();
  foreign_rows = kForeignRowBetween;
  const RunReport between = RunGeneration(*session_, &OtherSessionWritesThenGenerate, {});
  foreign_rows = kForeignRows;
  foreign_writer = nullptr;
  ASSERT_EQ(between.outcome, RunOutcome::kCompleted) << between.error;
  EXPECT_EQ(between.records_written, 2);
  EXPECT_EQ(between.records_refused(), 0);
  EXPECT_EQ(between.value_written, alone.value_written);
  std::int64_t records = 0;
  for (const auto& c : between.concepts) records += c.records;
  EXPECT_EQ(records, 2);
}

TEST_P(SessionRunTest, DebugOptionTracesWhateverTheSettingHolds) {
  db_->Exec(kPlant);
  db_->Exec("INSERT INTO VSV (NOMBRE, VALOR) VALUES ('Dtj:Debug', '0')");
  session_->set_setting_overrides({{"Other", "x"}});
  RunOptions options;
  options.debug = true;
  const RunReport traced = Generation(options);
  ASSERT_EQ(traced.outcome, RunOutcome::kCompleted) << traced.error;
  EXPECT_EQ(traced.trace_lines, 6);
  EXPECT_EQ(traced.problem_lines, 1);
  EXPECT_EQ(traced.log.size(), 7u);
  // For that run only; the session's own overrides are back.
  EXPECT_EQ(session_->setting_overrides(),
            (SettingOverrides{{"Other", "x"}}));
  EXPECT_EQ(db_->QueryText("SELECT VALOR FROM VSV WHERE NOMBRE = 'Dtj:Debug'"), "0");
  db_->Exec("DELETE FROM NVN");
  const RunReport plain = Generation();
  EXPECT_EQ(plain.trace_lines, 0);
  EXPECT_THAT(plain.log, ElementsAre(kConceptLine));
}

TEST(LogLinesTest, TraceLinesAreToldFromProblemLines) {
  struct Case {
    const char* line;
    bool trace;
  };
  const Case cases[] = {
      {" empleado A procesar E1", true},
      {" empleado A procesar", true},  // an empty code
      {"Empleado E1 LOC:Tabla TA Dtj:TipoTabla S", true},
      {" PARA LA TABLA TA Cantidad 5 FACTOR 30 Fecha 02.11.2026", true},
      {" PARA LA TABLA COMPUESTA TB Cantidad 5 FACTOR 30 Fecha 02.11.2026", true},
      {" Dtj:CodigoNVDJ1 KA Dtj:CodigoNVDJ2 KB Dtj:Tabla1 TA Dtj:Tabla2 TB", true},
      {" SELECT * FROM NVDJ  WHERE  NVDJ.INDICE = 'L1'", true},
      {" Concepto No Definido NOPE", false},
      {"no encontrado empleado E9", false},
      {" TABLA QOGR SIN REGISTROS", false},
      {" Error Revise GRabacion de Produccion", false},
      {" Error Generacion No Realizada - REVISE", false},
      {"Error refused -grabando NVN- 19 refused", false},
      {" Error Debe definir las variables Dtj:CodigoNVDJ1,Dtj:CodigoNVDJ2", false},
      {"Empleados", false},
      {"", false},
  };
  for (const Case& c : cases) EXPECT_EQ(IsTraceLine(c.line), c.trace) << c.line;
}

TEST_P(SessionRunTest, RefusedBeginOrCommitFailsTheRunAndKeepsNothing) {
  // Begin: a transaction is already open on the session's connection.
  {
    ErrorState err;
    ASSERT_TRUE(session_->db().Begin(err));
    const RunReport r = Generation();
    EXPECT_EQ(r.outcome, RunOutcome::kFailed);
    EXPECT_THAT(r.error, HasSubstr("cannot begin"));
    ASSERT_TRUE(session_->db().Rollback(err));
  }
  // Commit.
  {
    ErrorState err;
    if (GetParam() == Engine::kSqlite) {
      ASSERT_TRUE(session_->db().ExecuteScript("PRAGMA foreign_keys = ON", err));
    }
    db_->Exec(RefuseCommit(GetParam()));
    const RunReport r = Generation();
    EXPECT_EQ(r.outcome, RunOutcome::kFailed);
    EXPECT_THAT(r.error, HasSubstr("cannot commit"));
    EXPECT_EQ(Count("RRU"), 0);
    ExpectAllTablesClosed();
  }
}

TEST_P(SessionRunTest, StepBeforeTheEntryFailingEndsTheRunBeforeIt) {
  RunOptions options;
  bool tables_open = false;
  options.before_entry = [&](Session& s, ErrorState& err) {
    tables_open = (s.table(TableId::NVN).Status() & 0xFu) != 0 &&
                  (s.table(TableId::MADJ).Status() & 0xFu) == 0;
    err.text = "batch cannot be replaced";
    return false;
  };
  const RunReport r = Generation(options);
  EXPECT_TRUE(tables_open);
  EXPECT_EQ(r.outcome, RunOutcome::kFailed);
  EXPECT_THAT(r.error, HasSubstr("batch cannot be replaced"));
  EXPECT_EQ(Count("RRU"), 0);  // the entry never ran
  ExpectAllTablesClosed();
}

TEST_P(SessionRunTest, MissingHostTableFailsTheRun) {
  db_->Exec("ALTER TABLE NVN RENAME TO NVN_GONE");
  const RunReport r = Generation();
  EXPECT_EQ(r.outcome, RunOutcome::kFailed);
  EXPECT_THAT(r.error, HasSubstr("cannot open table NVN"));
  EXPECT_EQ(Count("RRU"), 0);
}

TEST_P(SessionRunTest, ServiceLibraryIsReadAfreshForEachRun) {
  db_->Exec(kPlant);
  Services& first = session_->services();
  EXPECT_EQ(first.VARCPTGEN("PRA", "No", "No", "Dtj:Tabla", 0), "TA");
  db_->Exec("UPDATE VARCPT SET VALOR = 'TB' WHERE NOMBRE = 'Dtj:Tabla'");
  // Cached within one service library...
  EXPECT_EQ(session_->services().VARCPTGEN("PRA", "No", "No", "Dtj:Tabla", 0), "TA");
  // ...read again after a reset.
  session_->ResetServices();
  EXPECT_EQ(session_->services().VARCPTGEN("PRA", "No", "No", "Dtj:Tabla", 0), "TB");
}

TEST_F(SessionTest, TablesArePerThreadAndKeptWithinOne) {
  Table* mine = &session_->table(TableId::CPR);
  EXPECT_EQ(&session_->table(TableId::CPR), mine);
  EXPECT_NE(&session_->table(TableId::CPT), mine);
  Table* theirs = nullptr;
  Table* theirs_again = nullptr;
  std::thread other([&] {
    theirs = &session_->table(TableId::CPR);
    theirs_again = &session_->table(TableId::CPR);
  });
  other.join();
  EXPECT_NE(theirs, mine);
  EXPECT_EQ(theirs, theirs_again);
  // A second session on this thread has tables of its own.
  std::unique_ptr<Session> second = NewSession();
  EXPECT_NE(&second->table(TableId::CPR), mine);
  EXPECT_EQ(&session_->table(TableId::CPR), mine);
}

TEST_F(SessionTest, DisplayIsThrottledButAlwaysShownAtZero) {
  std::vector<std::int32_t> shown;
  session_->set_display([&](std::int32_t treg) { shown.push_back(treg); });
  Globals& g = session_->GLO();
  for (int i = 1; i <= 200000; ++i) {
    g.TREG = i;
    session_->RefreshDisplay();
  }
  EXPECT_GE(shown.size(), 1u);
  EXPECT_LE(shown.size(), 20u);  // a few a second at most
  g.TREG = 0;
  session_->RefreshDisplay();
  session_->RefreshDisplay();
  EXPECT_THAT(std::vector<std::int32_t>(shown.end() - 2, shown.end()),
              ElementsAre(0, 0));
}

TEST_F(SessionTest, StopDialogFollowsItsPolicy) {
  session_->SetClipboard("SELECT 1");
  EXPECT_EQ(session_->clipboard(), "SELECT 1");

  session_->set_stop_policy(StopPolicy::kContinue);
  EXPECT_NO_THROW(session_->StopDialog("refused"));
  session_->set_stop_policy(StopPolicy::kEnd);
  try {
    session_->StopDialog("refused");
    ADD_FAILURE() << "the stop did not end the run";
  } catch (const RunEnded& e) {
    EXPECT_EQ(e.message, "refused");
  }
  if (CanAskOperator()) GTEST_SKIP() << "a terminal would be asked";
  // No terminal: the fallback decides.
  session_->set_stop_policy(StopPolicy::kAskTerminal, StopPolicy::kContinue);
  EXPECT_NO_THROW(session_->StopDialog("refused"));
  session_->set_stop_policy(StopPolicy::kAskTerminal, StopPolicy::kEnd);
  EXPECT_THROW(session_->StopDialog("refused"), RunEnded);
}

TEST(StopTextTest, DriverTextStaysUtf8AndTheStatementIsConverted) {
  // "Año" as the driver writes it (UTF-8) and as the library's statement
  // holds it (Windows-1252).
  const std::string statement = "SELECT A\xF1o FROM NVDJ";
  const std::string message = "SQL logic error no such column: A\xC3\xB1o " + statement;
  EXPECT_EQ(StopMessageText(message, statement),
            "SQL logic error no such column: A\xC3\xB1o SELECT A\xC3\xB1o FROM NVDJ");
  // Without the statement at its end, single-byte text is still converted.
  EXPECT_EQ(StopMessageText("A\xF1o", "other"), "A\xC3\xB1o");
  struct Case {
    const char* text;
    bool utf8;
  };
  const Case cases[] = {
      {"plain", true},           {"A\xC3\xB1o", true},  {"\xE2\x82\xAC", true},
      {"\xF0\x9F\x98\x80", true}, {"A\xF1o", false},     {"\xC3", false},
      {"\xC0\xAF", false},        {"\xED\xA0\x80", false}, {"\xF4\x90\x80\x80", false},
  };
  for (const Case& c : cases) EXPECT_EQ(IsUtf8(c.text), c.utf8) << c.text;
}

}  // namespace
}  // namespace zorve::host
