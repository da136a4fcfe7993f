// A batch's life on each engine, through the `zorve` program: every change
// of state allowed and refused (approve, close, reopen; run, --replace and
// reverse on an approved or closed batch; approval by the person who ran
// it; closing after another writer changed it, its figures or only its
// records; reopening without a
// reason), each with its exit code and its entry in the register, numbered
// without gaps; a run killed in the middle, registered as one that did not
// finish; and, on PostgreSQL, who a person is: the session's user, the
// approver role and SET ROLE.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "host/cli/exit_codes.h"
#include "host/report/number_grouping.h"
#include "support/cli_runner.h"
#include "support/engines.h"
#include "support/stop_plant.h"
#include "support/test_database.h"

namespace zorve::cli {
namespace {

using ::testing::HasSubstr;
using testing::CliResult;
using testing::RunZorve;

class BatchLifecycleTest : public ::testing::TestWithParam<host::Engine> {
 protected:
  void SetUp() override {
    db_ = testing::TestDatabase::Create(GetParam());
    ASSERT_TRUE(db_);
    db_->Exec(testing::kPlant);
  }

  // `verb` on the test's database; the period's flags for the verbs that
  // name a batch.
  std::vector<std::string> Args(const std::string& verb, std::vector<std::string> extra = {},
                                const std::string& target = "") const {
    std::vector<std::string> args = {verb, target.empty() ? db_->target() : target};
    if (verb != "runs" && verb != "policy") {
      for (const std::string& f : testing::PeriodFlags()) args.push_back(f);
    }
    if (verb == "run") args.push_back("--quiet");
    args.insert(args.end(), extra.begin(), extra.end());
    return args;
  }

  std::string Text(const std::string& sql) { return db_->QueryText(sql); }

  std::unique_ptr<testing::TestDatabase> db_;
};
ZORVE_INSTANTIATE_FOR_ENGINES(BatchLifecycleTest);

// A note or reason is kept as typed or refused: blank ones are refused as
// empty ones, one longer than the register keeps is refused with its
// limit (never cut), one that is not UTF-8 is refused (never stored as
// other characters); nothing is registered for a refusal. Around the text
// blanks are taken away.
TEST_P(BatchLifecycleTest, NotesAndReasonsAreKeptAsTypedOrRefused) {
  ASSERT_EQ(RunZorve(Args("run")).code, kExitLoggedErrors);
  ASSERT_EQ(RunZorve(Args("policy", {"--four-eyes", "off"})).code, kExitOk);
  const std::string longest(1000, 'n'), longer = std::string(999, 'n') + "\u00f1\u00f1";
  const std::string& mark = host::ReaderSeparators().thousands;
  struct Case {
    std::vector<std::string> args;
    int code;
    std::string says;  // on standard error when refused
    std::string kept;  // the entry's note when done
  } const cases[] = {
      {Args("approve", {"--note", ""}), kExitUsage, "--note is empty", ""},
      {Args("approve", {"--note", "   "}), kExitUsage, "--note is blank", ""},
      {Args("approve", {"--note", "\t\n "}), kExitUsage, "--note is blank", ""},
      {Args("approve", {"--note", "caf\xFF"}), kExitUsage,
       "--note holds a byte that is not UTF-8 (\\xFF)", ""},
      {Args("approve", {"--note", longer}), kExitUsage,
       "--note is 1" + mark + "001 characters long; the register keeps at most 1" + mark + "000",
       ""},
      {Args("approve", {"--note", "  checked, caf\u00e9 \u00b7 ok  "}), kExitOk, "",
       "checked, caf\u00e9 \u00b7 ok"},
      {Args("reopen", {"--reason", " \t"}), kExitUsage, "--reason is blank", ""},
      {Args("reopen", {"--reason", longest}), kExitOk, "", longest},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args[0] + " " + c.args.back().substr(0, 20));
    const std::string entries = Text("SELECT COUNT(*) FROM EJE");
    const CliResult r = RunZorve(c.args);
    EXPECT_EQ(r.code, c.code) << r.err;
    if (c.code != kExitOk) {
      EXPECT_THAT(r.err, HasSubstr(c.says));
      EXPECT_EQ(Text("SELECT COUNT(*) FROM EJE"), entries);
    } else {
      EXPECT_EQ(Text("SELECT MENSAJE FROM EJE WHERE ID = (SELECT MAX(ID) FROM EJE)"), c.kept);
    }
  }
}

TEST_P(BatchLifecycleTest, EveryChangeOfStateAllowedOrRefusedIsRegistered) {
  struct Step {
    std::vector<std::string> args;  // empty: `sql` instead
    int code;
    const char* action;   // of the entry it adds; null: it adds none
    const char* outcome;
    const char* state;    // of the batch afterwards
    const char* says;     // on standard error (or output), when not null
    const char* sql = nullptr;
    bool no_library = false;  // ZORVE_LIBRARY names a file that does not exist
  };
  const Step steps[] = {
      {Args("approve"), kExitTransition, "approve", "refused", "none",
       "there is no record of the batch to approve"},
      // The plant's run logs a problem line.
      {Args("run"), kExitLoggedErrors, "run", "completed", "written", nullptr},
      {Args("close"), kExitTransition, "close", "refused", "written", "not approved"},
      {Args("reopen", {"--reason", "why not"}), kExitTransition, "reopen", "refused",
       "written", "only an approved or closed batch is reopened"},
      // Four eyes: who ran it may not approve it.
      {Args("approve"), kExitTransition, "approve", "refused", "written",
       "ran the batch (run 2) and may not approve it too"},
      {Args("policy", {"--four-eyes", "off"}), kExitOk, "setting", "done", "written",
       "Four eyes: off (who ran a batch may approve it), on "},
      {Args("approve", {"--note", "checked against the timesheets"}), kExitOk, "approve",
       "done", "approved", "State: approved"},
      {Args("approve"), kExitTransition, "approve", "refused", "approved",
       "already approved"},
      {Args("run", {"--replace"}), kExitBatchState, "run", "refused", "approved",
       "the batch is approved (register entry 7): replacing it would change it"},
      {Args("run"), kExitBatchState, "run", "refused", "approved", "zorve reopen DB --tipo 01"},
      {Args("reverse"), kExitBatchState, "reverse", "refused", "approved",
       "withdrawing it would change it"},
      // A dry run keeps nothing: it may preview a replacement.
      {Args("run", {"--dry-run", "--replace"}), kExitLoggedErrors, "run", "dry_run",
       "approved", nullptr},
      {Args("close"), kExitOk, "close", "done", "closed", "final, handed to payment"},
      {Args("close"), kExitTransition, "close", "refused", "closed", "already closed"},
      {Args("run", {"--replace"}), kExitBatchState, "run", "refused", "closed",
       "the batch is closed"},
      {Args("reverse"), kExitBatchState, "reverse", "refused", "closed", "the batch is closed"},
      {Args("approve"), kExitTransition, "approve", "refused", "closed", "already closed"},
      // A late correction.
      {Args("reopen"), kExitUsage, nullptr, nullptr, "closed", "--reason"},
      {Args("reopen", {"--reason", "late timesheet for E2"}), kExitOk, "reopen", "done",
       "written", "reason: late timesheet for E2"},
      {Args("run", {"--replace"}), kExitLoggedErrors, "run", "completed", "written", nullptr},
      // A run ended at a stop and a library that cannot be loaded: both
      // rolled back, both registered, neither leaves a gap.
      {Args("run", {"--replace", "--on-query-failure", "end"}), kExitStopped, "run",
       "ended_at_stop", "written", nullptr, nullptr},
      {Args("run", {"--replace"}), kExitLibrary, "run", "failed", "written", nullptr,
       nullptr, true},
      {Args("approve"), kExitOk, "approve", "done", "approved", nullptr},
      // Another writer changes the approved batch.
      {{}, 0, nullptr, nullptr, "approved", nullptr,
       "UPDATE NVN SET VALOR = VALOR + 5 WHERE EMPLEADO = 'E1'"},
      {Args("close"), kExitTransition, "close", "refused", "approved",
       "2 records of total value 60 were approved, it now holds 2 records of total "
       "value 65"},
      {Args("reopen", {"--reason", "E1 changed after approval"}), kExitOk, "reopen", "done",
       "written", nullptr},
      {Args("approve"), kExitOk, "approve", "done", "approved", nullptr},
      // A change that keeps the count and the total: the two records
      // trade employees.
      {{}, 0, nullptr, nullptr, "approved", nullptr,
       "UPDATE NVN SET EMPLEADO = CASE EMPLEADO WHEN 'E1' THEN 'E2' ELSE 'E1' END"},
      {Args("close"), kExitTransition, "close", "refused", "approved",
       "it still holds 2 records of total value 65, but not the records approved"},
      {Args("reopen", {"--reason", "E1 and E2 traded records"}), kExitOk, "reopen", "done",
       "written", nullptr},
      {Args("approve"), kExitOk, "approve", "done", "approved", nullptr},
      {Args("close"), kExitOk, "close", "done", "closed", nullptr},
  };
  std::int64_t entries = 0;
  bool faulty = false;
  for (std::size_t i = 0; i < std::size(steps); ++i) {
    const Step& s = steps[i];
    SCOPED_TRACE("step " + std::to_string(i + 1));
    if (s.sql != nullptr) {
      db_->Exec(s.sql);
    } else {
      if (s.code == kExitStopped && !faulty) {
        db_->Exec(testing::RefuseKB(GetParam()).sql);
        faulty = true;
      }
      testing::CliOptions options;
      if (s.no_library) options.env = {{"ZORVE_LIBRARY", "/nonexistent/nothing.so"}};
      const CliResult r = RunZorve(s.args, options);
      EXPECT_EQ(r.code, s.code) << r.out << r.err;
      if (s.says != nullptr) {
        EXPECT_THAT(r.out + r.err, HasSubstr(s.says));
      }
      if (s.action != nullptr) {
        ++entries;
        EXPECT_EQ(Text("SELECT MAX(ID) FROM EJE"), std::to_string(entries));
        EXPECT_EQ(Text("SELECT ACCION FROM EJE WHERE ID = " + std::to_string(entries)),
                  s.action);
        EXPECT_EQ(Text("SELECT RESULTADO FROM EJE WHERE ID = " + std::to_string(entries)),
                  s.outcome);
      }
    }
    EXPECT_EQ(Text("SELECT COUNT(*) FROM EJE"), std::to_string(entries));
    const nlohmann::json runs = nlohmann::json::parse(RunZorve(Args("runs", {"--json"})).out);
    ASSERT_FALSE(runs.empty());
    EXPECT_EQ(runs[0]["batch_state"], s.state);
  }
  // The note and the reason are kept, and who made each change.
  EXPECT_EQ(Text("SELECT MENSAJE FROM EJE WHERE ID = 7"), "checked against the timesheets");
  EXPECT_EQ(Text("SELECT MENSAJE FROM EJE WHERE ID = 18"), "late timesheet for E2");
  EXPECT_NE(Text("SELECT IDENTIDAD FROM EJE WHERE ID = 7"), "");
  EXPECT_EQ(Text("SELECT IDENTIDAD FROM EJE WHERE ID = 7"),
            Text("SELECT IDENTIDAD FROM EJE WHERE ID = 2"));
  // The last run that wrote the batch logged a problem line.
  EXPECT_EQ(Text("SELECT PROBLEMAS FROM EJE WHERE ID = 19"), "1");

  // The listing fits 80 columns and says the state; novelties and the
  // report say it first.
  const CliResult list = RunZorve(Args("runs"));
  EXPECT_THAT(list.out, HasSubstr("01/OBR 2026-11 01/01  closed"));
  EXPECT_THAT(list.out, HasSubstr("Four eyes: off"));
  EXPECT_THAT(list.out, HasSubstr("  7 approve: checked against the timesheets\n"));
  EXPECT_THAT(list.out, HasSubstr("  18 reopen: late timesheet for E2\n"));
  const CliResult novelties = RunZorve(Args("novelties"));
  EXPECT_EQ(novelties.out.substr(0, novelties.out.find('\n')),
            "Batch closed (register entry 29): final, handed to payment");
  testing::TempDir dir;
  const CliResult report = RunZorve(Args("report", {"--html", dir.File("r.html")}));
  ASSERT_EQ(report.code, kExitOk) << report.err;
  EXPECT_THAT(report.out, ::testing::StartsWith("Batch closed (register entry 29)"));
  const std::string page = testing::FileText(dir.File("r.html"));
  EXPECT_THAT(page, HasSubstr("<strong id=\"batch-state\">closed</strong>"));
  // Each entry's cells keep their labels (a card on a phone).
  EXPECT_THAT(page, HasSubstr("data-label=\"Action\">reopen</td><td class=\"c\" "
                              "data-label=\"Outcome\">done</td>"));
  EXPECT_THAT(page, HasSubstr("E1 changed after approval"));
}

TEST_P(BatchLifecycleTest, AKilledRunDidNotFinishAndTheNextNumberFollowsIt) {
  // Both employees read the novelties of code KB, whose query is refused:
  // the run asks at the terminal, where nobody answers.
  db_->Exec("UPDATE VARCPT SET VALOR = 'KB' WHERE NOMBRE = 'Dtj:CodigoNVDJ'");
  db_->Exec(testing::RefuseKB(GetParam()).sql);
  ASSERT_EQ(RunZorve(Args("run", {"--dry-run"})).code, kExitStopped);  // entry 1, rolled back
  testing::CliOptions terminal;
  terminal.stderr_terminal = true;
  terminal.terminal_input = true;
  auto run = std::make_unique<testing::ZorveProcess>(Args("run"), terminal);
  bool started = false;
  for (int i = 0; i < 6000 && !started; ++i) {
    started = Text("SELECT COUNT(*) FROM EJE WHERE RESULTADO = 'running'") == "1";
    if (!started) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_TRUE(started) << "the run never registered its start";
  auto outcome = [&] {
    const nlohmann::json runs = nlohmann::json::parse(RunZorve(Args("runs", {"--json"})).out);
    return runs.size() == 2 ? runs[1]["outcome"].get<std::string>() : std::string("?");
  };
  // Still at work: not yet a run that did not finish.
  EXPECT_EQ(outcome(), "running");
  ASSERT_EQ(::kill(run->pid(), SIGKILL), 0);
  EXPECT_EQ(run->Wait().code, 128 + SIGKILL);
  // The server ends the session once it sees the program gone.
  std::string seen;
  for (int i = 0; i < 6000 && (seen = outcome()) != "did_not_finish"; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(seen, "did_not_finish");
  const CliResult list = RunZorve(Args("runs"));
  EXPECT_THAT(list.out, HasSubstr("did_not_finish"));
  EXPECT_NE(Text("SELECT INICIO FROM EJE WHERE ID = 2"), "");
  EXPECT_EQ(Text("SELECT COUNT(*) FROM NVN"), "0");

  // The next run takes number 3 and writes down that run 2 did not finish.
  EXPECT_EQ(RunZorve(Args("run", {"--on-query-failure", "continue"})).code, kExitLoggedErrors);
  EXPECT_EQ(testing::QueryRows(db_->db(), "SELECT ID, RESULTADO FROM EJE ORDER BY ID"),
            (std::vector<std::string>{"1|ended_at_stop", "2|did_not_finish", "3|completed"}));
  const CliResult log = RunZorve({"log", db_->target(), "--run", "2"});
  EXPECT_THAT(log.out, HasSubstr("the run never finished"));
}

// PostgreSQL: a person is the role the server authenticated. A role that
// is not a member of zorve_approver may not approve; SET ROLE does not make
// the runner someone else.
TEST(BatchLifecyclePostgresTest, TheApproverRoleAndTheSessionsUserDecide) {
  auto db = testing::TestDatabase::Create(host::Engine::kPostgres);
  ASSERT_TRUE(db);
  db->Exec(testing::kPlant);
  std::random_device random;
  const std::string clerk = "zorve_clerk_" + std::to_string(::getpid()) + "_" +
                            std::to_string(random() % 100000);
  ErrorState err;
  ASSERT_TRUE(db->db().ExecuteScript(
      // The role is the server's, shared with the tests of zorve roles that
      // may run meanwhile: made when missing, and left in place.
      "DO $$ BEGIN IF NOT EXISTS (SELECT 1 FROM pg_roles WHERE rolname = "
      "'zorve_approver') THEN CREATE ROLE zorve_approver NOLOGIN; END IF; "
      "EXCEPTION WHEN duplicate_object OR unique_violation THEN NULL; END $$;"
      "CREATE ROLE " + clerk + " LOGIN; GRANT USAGE ON SCHEMA public TO " + clerk +
          "; GRANT SELECT ON ALL TABLES IN SCHEMA public TO " + clerk +
          "; GRANT INSERT, UPDATE ON EJE, LOTE, AJUSTE TO " + clerk,
      err))
      << err.driver_text;
  std::string as_clerk = db->target();
  const std::size_t user = as_clerk.find("user=");
  ASSERT_NE(user, std::string::npos) << as_clerk;
  as_clerk.replace(user + 5, as_clerk.find('&', user) - (user + 5), clerk);
  const std::string runner = db->QueryText("SELECT session_user");

  auto args = [&](const std::string& verb, const std::string& target) {
    std::vector<std::string> a = {verb, target};
    for (const std::string& f : testing::PeriodFlags()) a.push_back(f);
    return a;
  };
  // The operator of the README's set-up runs the batch.
  const std::string operator_role = clerk + "_op";
  ASSERT_TRUE(db->db().ExecuteScript(
      "CREATE ROLE " + operator_role + " LOGIN; GRANT USAGE ON SCHEMA public TO " +
          operator_role + "; GRANT SELECT ON ALL TABLES IN SCHEMA public TO " +
          operator_role + "; GRANT INSERT, DELETE ON NVN TO " + operator_role +
          "; GRANT INSERT ON RRU TO " + operator_role + "; GRANT INSERT, UPDATE ON EJE TO " +
          operator_role,
      err))
      << err.driver_text;
  std::string as_operator = db->target();
  as_operator.replace(user + 5, as_operator.find('&', user) - (user + 5), operator_role);
  const CliResult ran = RunZorve(args("run", as_operator));
  ASSERT_EQ(ran.code, kExitLoggedErrors) << ran.err;
  // Nor may the operator approve (registered: entry 2).
  const CliResult by_operator = RunZorve(args("approve", as_operator));
  EXPECT_EQ(by_operator.code, kExitTransition) << by_operator.err;
  // The database's superuser runs it again, replacing it.
  std::vector<std::string> replace = args("run", db->target());
  replace.push_back("--replace");
  ASSERT_EQ(RunZorve(replace).code, kExitLoggedErrors);
  // The runner, acting as the clerk's role, is still the runner.
  const CliResult set_role =
      RunZorve(args("approve", db->target() + "&options=-c%20role%3D" + clerk));
  EXPECT_EQ(set_role.code, kExitTransition) << set_role.err;
  EXPECT_THAT(set_role.err, HasSubstr(runner + " ran the batch (run 3)"));
  // The clerk is another person, but not an approver.
  const CliResult not_member = RunZorve(args("approve", as_clerk));
  EXPECT_EQ(not_member.code, kExitTransition) << not_member.err;
  EXPECT_THAT(not_member.err,
              HasSubstr("the database role " + clerk + " is not a member of zorve_approver"));
  EXPECT_EQ(RunZorve({"policy", as_clerk, "--four-eyes", "off"}).code, kExitTransition);
  EXPECT_EQ(db->QueryText("SELECT COUNT(*) FROM AJUSTE"), "0");
  // Made an approver, the clerk approves and closes.
  db->Exec("GRANT zorve_approver TO " + clerk);
  const CliResult approved = RunZorve(args("approve", as_clerk));
  EXPECT_EQ(approved.code, kExitOk) << approved.err;
  EXPECT_THAT(approved.out, HasSubstr("By " + clerk));
  EXPECT_EQ(RunZorve(args("close", as_clerk)).code, kExitOk);
  EXPECT_EQ(testing::QueryRows(db->db(),
                               "SELECT ID, ACCION, RESULTADO, IDENTIDAD FROM EJE ORDER BY ID"),
            (std::vector<std::string>{"1|run|completed|" + operator_role,
                                      "2|approve|refused|" + operator_role,
                                      "3|run|completed|" + runner,
                                      "4|approve|refused|" + runner,
                                      "5|approve|refused|" + clerk,
                                      "6|setting|refused|" + clerk,
                                      "7|approve|done|" + clerk, "8|close|done|" + clerk}));
  ASSERT_TRUE(db->db().ExecuteScript(
      "DROP OWNED BY " + clerk + ", " + operator_role + "; DROP ROLE " + clerk + ", " +
          operator_role,
      err))
      << err.driver_text;
}

}  // namespace
}  // namespace zorve::cli
