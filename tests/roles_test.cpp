// zorve roles on PostgreSQL: the roles' rights and the guards the server
// keeps whoever sends the SQL. Real login roles of the test server try, with
// plain SQL as psql would send it, every rewrite of NVN, EJE, LOTE and
// AJUSTE: as an operator, as an approver, as a member of both, after SET
// ROLE. Each is refused by the server and nothing of it is kept. The zorve
// verbs still work for the proper roles, with the server's refusals as
// zorve's one-line messages and exit codes. On SQLite there are no roles.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "host/cli/exit_codes.h"
#include "host/db/engine_offer.h"
#include "host/db/open.h"
#include "host/runtime/deferred_adds.h"
#include "host/runtime/write_path.h"
#include "support/cli_runner.h"
#include "support/stop_plant.h"
#include "support/test_database.h"

namespace zorve::cli {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using testing::CliResult;
using testing::RunZorve;

enum class Who { kOwner, kOperator, kApprover, kBoth, kNobody };

class RolesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    db_ = testing::TestDatabase::Create(host::Engine::kPostgres);
    ASSERT_TRUE(db_);
    db_->Exec(testing::kPlant);
    std::random_device random;
    prefix_ = "zorve_t" + std::to_string(::getpid()) + "_" + std::to_string(random() % 100000);
    const CliResult roles = RunZorve({"roles", db_->target()});
    ASSERT_EQ(roles.code, kExitOk) << roles.err;
    db_->Exec("CREATE ROLE " + Role(Who::kOperator) + " LOGIN IN ROLE zorve_operator; " +
              "CREATE ROLE " + Role(Who::kApprover) + " LOGIN IN ROLE zorve_approver; " +
              "CREATE ROLE " + Role(Who::kBoth) +
              " LOGIN IN ROLE zorve_operator, zorve_approver; " + "CREATE ROLE " +
              Role(Who::kNobody) + " LOGIN");
    made_roles_ = true;
  }

  void TearDown() override {
    if (!made_roles_) return;
    const std::string all = Role(Who::kOperator) + ", " + Role(Who::kApprover) + ", " +
                            Role(Who::kBoth) + ", " + Role(Who::kNobody);
    db_->Exec("DROP OWNED BY " + all + "; DROP ROLE " + all);
  }

  std::string Role(Who who) const {
    switch (who) {
      case Who::kOwner:
        return db_->QueryText("SELECT session_user");
      case Who::kOperator:
        return prefix_ + "_op";
      case Who::kApprover:
        return prefix_ + "_ap";
      case Who::kBoth:
        return prefix_ + "_both";
      case Who::kNobody:
        return prefix_ + "_none";
    }
    return {};
  }

  // The database as `who` logs in to it.
  std::string As(Who who) const {
    std::string target = db_->target();
    if (who == Who::kOwner) return target;
    const std::size_t user = target.find("user=");
    EXPECT_NE(user, std::string::npos) << target;
    const std::size_t end = target.find('&', user);
    target.replace(user + 5, (end == std::string::npos ? target.size() : end) - (user + 5),
                   Role(who));
    return target;
  }

  CliResult Zorve(const std::string& verb, Who who, const std::string& envio,
                  std::vector<std::string> more = {}) {
    std::vector<std::string> args = {verb, As(who)};
    for (const std::string& f : testing::PeriodFlags(envio)) args.push_back(f);
    for (std::string& m : more) args.push_back(std::move(m));
    return RunZorve(args);
  }

  // Runs `sql` in a session of its own as `who`; false with `err` when the
  // server refuses it.
  bool Plain(Who who, const std::string& sql, ErrorState& err) {
    std::unique_ptr<host::Connection> c =
        host::OpenDatabase(As(who), host::OpenMode::kExisting, err);
    if (!c) return false;
    return c->ExecuteScript(sql, err);
  }

  // Everything the guards keep, as one text.
  std::string Kept() {
    return db_->QueryText(
        "SELECT (SELECT md5(coalesce(string_agg(n::text, '|' ORDER BY n::text), '')) FROM NVN n)"
        " || (SELECT md5(coalesce(string_agg(e::text, '|' ORDER BY e.ID), '')) FROM EJE e)"
        " || (SELECT md5(coalesce(string_agg(l::text, '|' ORDER BY l::text), '')) FROM LOTE l)"
        " || (SELECT md5(coalesce(string_agg(a::text, '|' ORDER BY a::text), '')) FROM AJUSTE a)"
        " || (SELECT count(*) FROM CPR)");
  }

  std::unique_ptr<testing::TestDatabase> db_;
  std::string prefix_;
  bool made_roles_ = false;
};

// An entry of the register for batch `envio`, as plain SQL adds one.
std::string Entry(const std::string& action, const std::string& outcome,
                  const std::string& envio, const std::string& more_columns = "",
                  const std::string& more_values = "") {
  return "INSERT INTO EJE (ID, ACCION, INICIO, FIN, TIPO_NOM, CLASE_NOM, ANO, MES, PRD, "
         "ENVIO, RESULTADO" + more_columns + ") SELECT COALESCE(max(ID), 0) + 1, '" + action +
         "', '2026-11-30T10:00:00Z', '2026-11-30T10:00:00Z', '01', 'OBR', '2026', '11', "
         "'01', '" + envio + "', '" + outcome + "'" + more_values + " FROM EJE";
}

constexpr char kAddRecord[] =
    "INSERT INTO NVN (TIPO_NOM, CLASE_NOM, ANO, MES, PRD, ENVIO, CONSECUTIVO, EMPLEADO, "
    "CONCEPTO, VALOR, FECHA_FIN, FECHA, OBSERVACION) VALUES ('01', 'OBR', '2026', '11', "
    "'01', '01', 9999, 'E1', 'PRA', 50000, '2026-11-15', '2026-11-03', '')";

TEST_F(RolesTest, EveryRewriteByPlainSqlIsRefusedByTheServerAndNothingIsKept) {
  // Batch 01: run by the operator, approved by the approver. Batch 02: run
  // by the member of both roles, written.
  ASSERT_EQ(Zorve("run", Who::kOperator, "01").code, kExitLoggedErrors);
  const CliResult approved = Zorve("approve", Who::kApprover, "01");
  ASSERT_EQ(approved.code, kExitOk) << approved.err;
  ASSERT_EQ(Zorve("run", Who::kBoth, "02").code, kExitLoggedErrors);
  const std::string before = Kept();

  const std::string op = Role(Who::kOperator), ap = Role(Who::kApprover);
  const std::string approver = "SET ROLE zorve_approver; ";
  const std::string operator_role = "SET ROLE zorve_operator; ";
  struct Attempt {
    const char* what;
    Who who;
    std::string sql;
    const char* answer;  // a piece of the server's message
  };
  const std::string held = "is approved (register entry 2): its records are not changed";
  const Attempt attempts[] = {
      // NVN: the records of an approved batch.
      {"delete a record", Who::kOperator,
       "DELETE FROM NVN WHERE ENVIO = '01' AND CONSECUTIVO = 1", held.c_str()},
      {"delete it and add it again with more", Who::kOperator,
       "BEGIN; DELETE FROM NVN WHERE ENVIO = '01' AND CONSECUTIVO = 1; " +
           std::string(kAddRecord) + "; COMMIT",
       held.c_str()},
      {"add a record", Who::kOperator, kAddRecord, held.c_str()},
      {"add records copied from the batch", Who::kOperator,
       "INSERT INTO NVN SELECT TIPO_NOM, CLASE_NOM, CONSECUTIVO + 100, ENVIO, ANO, MES, PRD, "
       "EMPLEADO, CONCEPTO, CANTIDAD, HORAS, VALOR, FECHA_FIN, UNIDAD, DEPARTAMENTO, "
       "SUCURSAL, FRECUENCIA, OBSERVACION, FECHA, CENTRO_COSTO, CARGO, SECCION, PROYECTO, "
       "GRUPO FROM NVN WHERE ENVIO = '01'",
       held.c_str()},
      {"change a value", Who::kOperator, "UPDATE NVN SET VALOR = VALOR + 50000",
       "permission denied for table nvn"},
      {"empty the table", Who::kOperator, "TRUNCATE NVN", "permission denied for table nvn"},
      {"empty an input table, whose TRUNCATE right takes the run's lock", Who::kOperator,
       "TRUNCATE CPR", "CPR is emptied by the schema's owner only"},
      {"delete, member of both", Who::kBoth, "DELETE FROM NVN WHERE ENVIO = '01'",
       held.c_str()},
      {"add, member of both as the operator role", Who::kBoth, operator_role + kAddRecord,
       held.c_str()},
      {"delete, approver", Who::kApprover, "DELETE FROM NVN WHERE ENVIO = '01'",
       "only a member of zorve_operator writes NVN"},
      {"delete from a written batch, approver", Who::kApprover,
       "DELETE FROM NVN WHERE ENVIO = '02'", "only a member of zorve_operator writes NVN"},
      {"add a log line, approver", Who::kApprover,
       "INSERT INTO RRU (LINEA, EJECUCION, EMPLEADO) VALUES ('all fine', 1, '')",
       "only a member of zorve_operator writes RRU"},
      {"delete, saying it rehearses, and commit", Who::kOperator,
       "SET zorve.ensayo = 'on'; DELETE FROM NVN WHERE ENVIO = '01'",
       "a rehearsal (a dry run, an explanation) changed the records of an approved or closed "
       "batch: it is never kept"},
      {"delete, saying it rehearses, and commit, approver", Who::kApprover,
       "SET zorve.ensayo = 'on'; DELETE FROM NVN WHERE ENVIO = '02'", "it is never kept"},
      {"rehearse, then say it no longer does", Who::kBoth,
       "BEGIN; SET LOCAL zorve.ensayo = 'on'; DELETE FROM NVN WHERE ENVIO = '01'; "
       "SET LOCAL zorve.ensayo = 'off'; COMMIT",
       "it is never kept"},
      // EJE: the register.
      {"rewrite who ran a batch", Who::kBoth,
       "UPDATE EJE SET IDENTIDAD = '" + ap + "', USUARIO = '" + ap +
           "' WHERE ENVIO = '02' AND ACCION = 'run'",
       "its number, action, start, batch and who never change"},
      {"rewrite a note", Who::kOperator, "UPDATE EJE SET MENSAJE = 'fine' WHERE ID = 1",
       "entry 1 of the register is final (completed)"},
      {"rewrite the figures", Who::kOperator,
       "UPDATE EJE SET VALOR = VALOR + 50000, ESCRITOS = ESCRITOS + 1 WHERE ID = 1",
       "is final (completed)"},
      {"rewrite an outcome", Who::kApprover,
       "UPDATE EJE SET RESULTADO = 'did_not_finish' WHERE ID = 2", "is final (done)"},
      {"rewrite an approval's note as the approver role", Who::kBoth,
       approver + "UPDATE EJE SET MENSAJE = 'x' WHERE ID = 2", "is final (done)"},
      {"delete an entry", Who::kOperator, "DELETE FROM EJE WHERE ID = 1",
       "permission denied for table eje"},
      {"add a run already completed", Who::kOperator, Entry("run", "completed", "03"),
       "a run is entered running and completed by the run itself"},
      {"add an entry out of number", Who::kOperator,
       "INSERT INTO EJE (ID, ACCION, RESULTADO) VALUES (1000, 'run', 'refused')",
       "takes the next number"},
      {"complete another's running entry", Who::kBoth,
       "BEGIN; " + Entry("run", "running", "04") +
           "; UPDATE EJE SET RESULTADO = 'completed' WHERE ID = (SELECT max(ID) FROM EJE); "
           "COMMIT",
       "only the run itself completes it"},
      {"add an approval without the state", Who::kApprover,
       Entry("approve", "done", "02"),
       "says approve done, but the state of its batch was not changed with it"},
      {"add a withdrawal that withdrew nothing", Who::kBoth, Entry("reverse", "completed", "02"),
       "says its batch was withdrawn, but the batch still holds records"},
      {"add a change of the policy", Who::kApprover, Entry("setting", "done", ""),
       "changed by the schema's owner only"},
      // LOTE: the states.
      {"reopen without an entry", Who::kApprover, "UPDATE LOTE SET ESTADO = 'written'",
       "changes only with its own new entry in the register"},
      {"close with the approval's entry", Who::kApprover,
       "UPDATE LOTE SET ESTADO = 'closed', EJECUCION = 2",
       "changes only with its own new entry in the register"},
      {"close with an entry, figures changed", Who::kApprover,
       "BEGIN; " + Entry("close", "done", "01") +
           "; UPDATE LOTE SET ESTADO = 'closed', REGISTROS = REGISTROS + 1, VALOR = VALOR + "
           "50000, EJECUCION = (SELECT max(ID) FROM EJE); COMMIT",
       "close makes an approved batch closed, with the figures kept at its approval"},
      {"reopen with another's entry", Who::kApprover,
       "UPDATE LOTE SET ESTADO = 'written', EJECUCION = (SELECT max(ID) FROM EJE WHERE "
       "ENVIO = '02')",
       "changes only with its own new entry in the register"},
      {"delete a state", Who::kApprover, "DELETE FROM LOTE",
       "permission denied for table lote"},
      {"write a state, operator", Who::kOperator, "UPDATE LOTE SET ESTADO = 'written'",
       "permission denied for table lote"},
      {"reopen as the approver role", Who::kBoth,
       approver + "UPDATE LOTE SET ESTADO = 'written'",
       "changes only with its own new entry in the register"},
      // Four eyes, with the client's check left out: who ran batch 02
      // approves it with an entry naming someone else.
      {"approve what one ran", Who::kBoth,
       "BEGIN; " +
           Entry("approve", "done", "02", ", ESCRITOS, VALOR, IDENTIDAD, USUARIO",
                 ", 2, 60, '" + ap + "', '" + ap + "'") +
           "; INSERT INTO LOTE (TIPO_NOM, CLASE_NOM, ANO, MES, PRD, ENVIO, ESTADO, REGISTROS, "
           "VALOR, EJECUCION, HUELLA) SELECT '01', 'OBR', '2026', '11', '01', '02', "
           "'approved', 2, 60, max(ID), '' FROM EJE; COMMIT",
       "ran the batch (run 3) and may not approve it too: four eyes"},
      // AJUSTE: the policy.
      {"turn four eyes off, approver", Who::kApprover,
       "INSERT INTO AJUSTE (NOMBRE, VALOR) VALUES ('AUTOAPROBACION', 'S')",
       "permission denied for table ajuste"},
      {"turn four eyes off, member of both", Who::kBoth,
       approver + "INSERT INTO AJUSTE (NOMBRE, VALOR) VALUES ('AUTOAPROBACION', 'S')",
       "permission denied for table ajuste"},
      {"take the approver role, operator", Who::kOperator, approver + "SELECT 1",
       "permission denied to set role"},
  };
  for (const Attempt& a : attempts) {
    ErrorState err;
    EXPECT_FALSE(Plain(a.who, a.sql, err)) << a.what << ": the server took it";
    EXPECT_THAT(err.driver_text, HasSubstr(a.answer)) << a.what;
    EXPECT_EQ(Kept(), before) << a.what << ": something was kept";
  }
  EXPECT_EQ(db_->QueryText("SELECT ESTADO FROM LOTE WHERE ENVIO = '01'"), "approved");
  (void)op;
}

// What the server writes for whoever adds an entry: who it is.
TEST_F(RolesTest, TheServerWritesWhoAddedAnEntry) {
  ErrorState err;
  ASSERT_TRUE(Plain(Who::kOperator,
                    Entry("run", "refused", "05", ", IDENTIDAD", ", '" + Role(Who::kApprover) + "'"),
                    err))
      << err.driver_text;
  EXPECT_EQ(db_->QueryText("SELECT IDENTIDAD FROM EJE WHERE ENVIO = '05'"),
            Role(Who::kOperator));
}

// The verbs work for the roles made for them; what the roles may not do is
// refused with zorve's usual messages and exit codes.
TEST_F(RolesTest, TheVerbsWorkForTheProperRoles) {
  struct Step {
    const char* verb;
    Who who;
    const char* envio;
    std::vector<std::string> more;
    int code;
    const char* says;  // on standard error (or output when the code is 0)
  };
  const std::string owner = Role(Who::kOwner);
  const Step steps[] = {
      {"run", Who::kOperator, "01", {"--dry-run"}, kExitLoggedErrors, "Registered as run 1"},
      {"run", Who::kOperator, "01", {}, kExitLoggedErrors, "Registered as run 2"},
      {"run", Who::kOperator, "01", {}, kExitBatchExists, "already holds"},
      {"run", Who::kOperator, "01", {"--replace"}, kExitLoggedErrors, "Registered as run 4"},
      {"approve", Who::kOperator, "01", {}, kExitTransition, "is not a member of zorve_approver"},
      {"approve", Who::kApprover, "01", {"--note", "checked"}, kExitOk, "State: approved"},
      {"run", Who::kOperator, "01", {"--replace"}, kExitBatchState, "the batch is approved"},
      {"reverse", Who::kOperator, "01", {}, kExitBatchState, "the batch is approved"},
      {"run", Who::kOperator, "01", {"--dry-run", "--replace"}, kExitLoggedErrors, "Registered"},
      {"explain", Who::kOperator, "01", {"--employee", "E1"}, kExitOk, "Employee E1"},
      {"close", Who::kApprover, "01", {}, kExitOk, "State: closed"},
      {"reopen", Who::kApprover, "01", {"--reason", "late timesheet"}, kExitOk, "State: written"},
      {"reverse", Who::kOperator, "01", {}, kExitOk, "Withdrew 2 records"},
      {"run", Who::kBoth, "01", {}, kExitLoggedErrors, "Registered"},
      {"approve", Who::kBoth, "01", {}, kExitTransition, "another member of zorve_approver"},
      {"policy", Who::kApprover, "", {"--four-eyes", "off"}, kExitTransition,
       "is changed by the schema's owner"},
      {"policy", Who::kOwner, "", {"--four-eyes", "off"}, kExitOk, "Four eyes: off"},
      {"approve", Who::kBoth, "01", {}, kExitOk, "State: approved"},
      {"policy", Who::kOwner, "", {"--four-eyes", "on"}, kExitOk, "Four eyes: on"},
      {"runs", Who::kOperator, "01", {}, kExitOk, "approved"},
      // The inputs change: the approver's close computes the period again
      // (a rehearsal on the approved batch) and names the difference.
      {"close", Who::kApprover, "01", {}, kExitTransition, "a run now would change 1 employee"},
      {"novelties", Who::kApprover, "01", {}, kExitOk, "Batch approved"},
      {"close", Who::kApprover, "01", {"--accept-changed-inputs", "--reason", "paid in December"},
       kExitOk, "State: closed"},
      // The difference, paid in a later period by a correction.
      {"correct", Who::kOperator, "01", {"--into", "2026-12-01/01"}, kExitLoggedErrors,
       "Wrote 1 record"},
  };
  db_->Exec("INSERT INTO CPR (TIPO_NOM, CLASE_NOM, ANO, MES, PRD, DESCRIPCION, FECHA_INICIO, "
            "FECHA_FIN, FRECUENCIA) VALUES ('01', 'OBR', '2026', '12', '01', 'Quincena', "
            "'2026-12-01', '2026-12-15', 'Q')");
  for (const Step& s : steps) {
    if (std::string(s.verb) == "close" && s.code == kExitTransition)
      db_->Exec("UPDATE NVDJ SET CANTIDAD = 500 WHERE CODIGO = 'KA'");
    CliResult r;
    if (std::string(s.verb) == "policy") {
      std::vector<std::string> args = {"policy", As(s.who)};
      for (const std::string& m : s.more) args.push_back(m);
      r = RunZorve(args);
    } else {
      r = Zorve(s.verb, s.who, s.envio, s.more);
    }
    EXPECT_EQ(r.code, s.code) << s.verb << " as " << Role(s.who) << ": " << r.err;
    EXPECT_THAT(r.out + r.err, HasSubstr(s.says)) << s.verb << " as " << Role(s.who);
    if (s.code != kExitOk && s.code != kExitLoggedErrors) {
      EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << "one line: " << r.err;
    }
  }
  const CliResult own = Zorve("approve", Who::kBoth, "01");
  EXPECT_THAT(own.err, Not(HasSubstr("--four-eyes off")));
  EXPECT_EQ(testing::QueryRows(db_->db(),
                               "SELECT ACCION, RESULTADO, IDENTIDAD FROM EJE WHERE "
                               "RESULTADO = 'done' AND ACCION <> 'setting' ORDER BY ID"),
            (std::vector<std::string>{"approve|done|" + Role(Who::kApprover),
                                      "close|done|" + Role(Who::kApprover),
                                      "reopen|done|" + Role(Who::kApprover),
                                      "approve|done|" + Role(Who::kBoth),
                                      "close|done|" + Role(Who::kApprover)}));
}

// A run that ends at a stop completes its entry after its rollback, and a
// run that never finished is written down by the next: both are updates
// the guard of the register lets through.
TEST_F(RolesTest, ARunsOwnCompletionAndAnUnfinishedRunAreWrittenDown) {
  db_->Exec(testing::RefuseKB(host::Engine::kPostgres).sql);
  ASSERT_EQ(RunZorve({"roles", db_->target()}).code, kExitOk);  // the view NVDJ
  const CliResult stopped =
      Zorve("run", Who::kOperator, "01", {"--on-query-failure", "end"});
  EXPECT_EQ(stopped.code, kExitStopped) << stopped.err;
  // A running entry whose run is gone (no session holds its lock).
  ErrorState err;
  ASSERT_TRUE(Plain(Who::kOperator, Entry("run", "running", "07"), err)) << err.driver_text;
  const CliResult next = Zorve("run", Who::kBoth, "01", {"--on-query-failure", "end"});
  EXPECT_EQ(next.code, kExitStopped) << next.err;
  EXPECT_EQ(testing::QueryRows(db_->db(), "SELECT ID, RESULTADO FROM EJE ORDER BY ID"),
            (std::vector<std::string>{"1|ended_at_stop", "2|did_not_finish",
                                      "3|ended_at_stop"}));
}

// Run again, it changes nothing; run by anyone but the owner, nothing.
TEST_F(RolesTest, RolesIsTheOwnersAndRunsAgainToTheSameRights) {
  const std::string rights =
      "SELECT string_agg(r.rolname || ':' || c.relname || ':' || "
      "array_to_string(ARRAY(SELECT p FROM unnest(ARRAY['SELECT', 'INSERT', 'UPDATE', "
      "'DELETE', 'TRUNCATE', 'REFERENCES', 'TRIGGER']) p WHERE has_table_privilege(r.rolname, "
      "c.oid, p)), ','), ' ' ORDER BY r.rolname, c.relname) FROM pg_roles r, pg_class c "
      "WHERE r.rolname IN ('zorve_operator', 'zorve_approver') AND c.relkind = 'r' AND "
      "c.relnamespace = 'public'::regnamespace";
  const std::string first = db_->QueryText(rights);
  EXPECT_THAT(first, HasSubstr("zorve_operator:nvn:SELECT,INSERT,DELETE "));
  EXPECT_THAT(first, HasSubstr("zorve_operator:lote:SELECT "));
  EXPECT_THAT(first, HasSubstr("zorve_operator:cpr:SELECT,TRUNCATE "));
  EXPECT_THAT(first, HasSubstr("zorve_approver:cpr:SELECT,TRUNCATE "));
  EXPECT_THAT(first, HasSubstr("zorve_approver:nvn:SELECT,INSERT,DELETE "));
  EXPECT_THAT(first, HasSubstr("zorve_approver:ajuste:SELECT "));
  EXPECT_THAT(first, HasSubstr("zorve_approver:lote:SELECT,INSERT,UPDATE "));
  db_->Exec("GRANT UPDATE ON NVN, AJUSTE TO zorve_operator");
  const CliResult again = RunZorve({"roles", db_->target()});
  EXPECT_EQ(again.code, kExitOk) << again.err;
  EXPECT_EQ(db_->QueryText(rights), first);
  const CliResult by_operator = RunZorve({"roles", As(Who::kOperator)});
  EXPECT_EQ(by_operator.code, kExitDatabase);
  EXPECT_THAT(by_operator.err,
              HasSubstr("the tables belong to the role " + Role(Who::kOwner) +
                        "; zorve roles is run by it"));
}

// Only NVN's owner may analyze it: an operator's run and withdrawal refresh
// its statistics through the owner's function, which the operator alone
// may execute, and which analyzes NVN and nothing else. The planner's
// row count of NVN (pg_class.reltuples, -1 before any ANALYZE) tells.
TEST_F(RolesTest, AnOperatorsRunAndWithdrawalRefreshTheStatisticsThroughTheOwnersFunction) {
  const std::string planned = "SELECT reltuples::bigint FROM pg_class WHERE oid = 'nvn'::regclass";
  const std::string counted = "SELECT count(*) FROM NVN";
  ASSERT_EQ(db_->QueryText(planned), "-1");
  // Analyzed directly, the server skips the operator's ANALYZE.
  ErrorState err;
  ASSERT_TRUE(Plain(Who::kOperator, "ANALYZE NVN", err)) << err.driver_text;
  EXPECT_EQ(db_->QueryText(planned), "-1");
  const CliResult run = Zorve("run", Who::kOperator, "01");
  ASSERT_EQ(run.code, kExitLoggedErrors) << run.err;
  EXPECT_THAT(run.err, Not(HasSubstr("statistics")));
  ASSERT_NE(db_->QueryText(counted), "0");
  EXPECT_EQ(db_->QueryText(planned), db_->QueryText(counted));
  const CliResult second = Zorve("run", Who::kOperator, "02");
  ASSERT_EQ(second.code, kExitLoggedErrors) << second.err;
  EXPECT_EQ(db_->QueryText(planned), db_->QueryText(counted));
  const CliResult reverse = Zorve("reverse", Who::kOperator, "01");
  ASSERT_EQ(reverse.code, kExitOk) << reverse.err;
  EXPECT_THAT(reverse.err, Not(HasSubstr("statistics")));
  EXPECT_EQ(db_->QueryText(planned), db_->QueryText(counted));
  // Nobody else may call it; it runs as the owner, whatever the caller's
  // search_path.
  for (Who who : {Who::kApprover, Who::kNobody}) {
    ErrorState refused;
    EXPECT_FALSE(Plain(who, "SELECT public.zorve_analyze_nvn()", refused)) << Role(who);
    EXPECT_THAT(refused.driver_text, HasSubstr("permission denied for function"));
  }
  ErrorState as_operator;
  EXPECT_TRUE(Plain(Who::kOperator,
                    "SET search_path = pg_temp; SELECT public.zorve_analyze_nvn()", as_operator))
      << as_operator.driver_text;
  EXPECT_EQ(db_->QueryText("SELECT pg_get_userbyid(proowner)::text || ' ' || prosecdef::text || "
                           "' ' || array_to_string(proconfig, ',') FROM pg_proc WHERE proname = "
                           "'zorve_analyze_nvn'"),
            Role(Who::kOwner) + " true search_path=pg_catalog, public, pg_temp,lock_timeout=1s");
}

// A role with no right to read is told which right it lacks, not that the
// database has no zorve schema.
TEST_F(RolesTest, ARoleWithoutTheRightToReadIsToldSo) {
  const CliResult r = RunZorve({"runs", As(Who::kNobody)});
  EXPECT_EQ(r.code, kExitDatabase);
  EXPECT_THAT(r.err, HasSubstr("the role " + Role(Who::kNobody) +
                               " has no right to read ZORVE_SCHEMA (SELECT)"));
  EXPECT_THAT(r.err, Not(HasSubstr("has no zorve schema")));
}

// The guards are the schema's own: a run still writes by COPY and keeps
// its fast paths; a guard whose body is not the program's is the
// operator's trigger, and the run takes the plain path.
TEST_F(RolesTest, TheGuardsKeepTheRunsFastPath) {
  auto path = [&] {
    host::Connection& db = db_->db();
    ErrorState err;
    host::WritePath p;
    EXPECT_TRUE(db.Begin(err)) << err.driver_text;
    EXPECT_TRUE(host::DecideWritePath(db, false, p, err)) << err.driver_text;
    EXPECT_TRUE(db.Rollback(err)) << err.driver_text;
    return p;
  };
  const host::WritePath p = path();
  // The operator may take the locks of the fast path: NVN's and the read
  // tables'.
  {
    ErrorState err;
    std::unique_ptr<host::Connection> op =
        host::OpenDatabase(As(Who::kOperator), host::OpenMode::kExisting, err);
    ASSERT_TRUE(op) << err.driver_text;
    ASSERT_TRUE(op->Begin(err)) << err.driver_text;
    EXPECT_TRUE(op->ExecuteScript("LOCK TABLE NVN IN SHARE ROW EXCLUSIVE MODE", err))
        << err.driver_text;
    EXPECT_TRUE(OfferOf(*op).HoldForReading(host::LibraryReadTables(), err)) << err.driver_text;
    EXPECT_TRUE(op->Rollback(err)) << err.driver_text;
  }
  EXPECT_TRUE(p.nvn_apart);
  EXPECT_TRUE(p.kept_totals);
  EXPECT_TRUE(p.read_by_name_only);
  EXPECT_TRUE(p.hold_read_tables);
  db_->Exec(
      "CREATE OR REPLACE FUNCTION zorve_guard_nvn() RETURNS trigger LANGUAGE plpgsql "
      "SECURITY DEFINER AS $$ BEGIN RETURN NULL; END $$");
  const host::WritePath changed = path();
  EXPECT_FALSE(changed.nvn_apart);
  EXPECT_FALSE(changed.read_by_name_only);
  // As another version of zorve would have left it: the run says why it is
  // slower and what installs this version's guards, until zorve roles does.
  EXPECT_FALSE(p.guards_of_another_version);
  EXPECT_TRUE(changed.guards_of_another_version);
  const std::vector<std::string> dry = {"run",  db_->target(), "--tipo",   "01",
                                        "--clase", "OBR",      "--ano",    "2026",
                                        "--mes",  "11",        "--prd",    "01",
                                        "--envio", "07",       "--dry-run"};
  const CliResult stale = RunZorve(dry);
  EXPECT_THAT(stale.err, HasSubstr("the guards on zorve's tables are not this version's"))
      << stale.out;
  EXPECT_THAT(stale.err, HasSubstr("zorve roles, run by the tables' owner"));
  ASSERT_EQ(RunZorve({"roles", db_->target()}).code, kExitOk);
  EXPECT_FALSE(path().guards_of_another_version);
  EXPECT_TRUE(path().nvn_apart);
  EXPECT_THAT(RunZorve(dry).err, Not(HasSubstr("not this version's")));
}

TEST(RolesSqliteTest, ASqliteFileHasNoRoles) {
  auto db = testing::TestDatabase::Create(host::Engine::kSqlite);
  ASSERT_TRUE(db);
  const CliResult r = RunZorve({"roles", db->target()});
  EXPECT_EQ(r.code, kExitUsage);
  EXPECT_THAT(r.err, HasSubstr("a SQLite file has no roles"));
  EXPECT_THAT(r.err, HasSubstr("the file's permissions"));
}

}  // namespace
}  // namespace zorve::cli
