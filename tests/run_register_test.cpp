// The operator's ledger on each engine, through the `zorve` program: the
// register of runs (zorve runs), the log of one run with its employees
// (zorve log --last), the grouped report and its notes, withdrawing a batch
// (zorve reverse) and the preview of a replacing run.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "host/cli/exit_codes.h"
#include "host/runtime/terminal_prompt.h"
#include "support/cli_runner.h"
#include "support/engines.h"
#include "support/stop_plant.h"
#include "support/temp_dir.h"
#include "support/test_database.h"

namespace zorve::cli {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using testing::CliResult;
using testing::RunZorve;

// Runs zorve verbs against a freshly planted database and checks one ledger from three sides: exit
// codes, printed or JSON output, and the EJE, RRU and NVN tables read by SQL. The tests chain
// verbs on one database, so order matters: a second run of a batch meets the first one's records,
// and a reverse needs a batch to withdraw. As planted, a run gives two records of 30 each and one
// logged line for the undefined concept NOPE, so even a completed run exits with
// kExitLoggedErrors. The demo and the stop question have suites of their own.
class RunRegisterTest : public ::testing::TestWithParam<host::Engine> {
 protected:
  // The check must precede Exec, which would dereference a null db_. A fatal failure in SetUp also
  // keeps the test body from running.
  void SetUp() override {
    db_ = testing::TestDatabase::Create(GetParam());
    ASSERT_TRUE(db_);
    db_->Exec(testing::kPlant);
  }

  // The verb and target go first, then the period flags for run and reverse, then extra. Other
  // verbs get no period, so envio has no effect on them and a filter on runs must come in extra.
  CliResult Verb(const std::string& verb, std::vector<std::string> extra = {},
                 const std::string& envio = "01") {
    std::vector<std::string> args = {verb, db_->target()};
    if (verb == "run" || verb == "reverse") {
      const std::vector<std::string> period = testing::PeriodFlags(envio);
      args.insert(args.end(), period.begin(), period.end());
    }
    args.insert(args.end(), extra.begin(), extra.end());
    return RunZorve(args);
  }

  // Gives one string for each row, its columns joined by '|', such as "reverse|completed|2|60".
  std::vector<std::string> Rows(const std::string& sql) {
    return testing::QueryRows(db_->db(), sql);
  }

  std::unique_ptr<testing::TestDatabase> db_;
};
ZORVE_INSTANTIATE_FOR_ENGINES(RunRegisterTest);

TEST_P(RunRegisterTest, RunsAndAReverseAreRegisteredWithOutcomesAndCounts) {
  ASSERT_EQ(Verb("run").code, kExitLoggedErrors);                  // 2 records
  ASSERT_EQ(Verb("run").code, kExitBatchExists);                   // refused
  // Previews a replacement without making it: the 2 withdrawn and 2 written records in its row are
  // projected, and the batch is still there for the reverse that follows.
  ASSERT_EQ(Verb("run", {"--dry-run", "--replace"}).code, kExitLoggedErrors);
  ASSERT_EQ(Verb("reverse").code, kExitOk);
  // The batch is gone by now, yet the refusal is registered too, as the fifth row expected below.
  const CliResult missing = Verb("reverse");
  EXPECT_EQ(missing.code, kExitNoBatch);
  EXPECT_THAT(missing.err, HasSubstr("there is no batch 01 of 01/OBR 2026-11 period 01"));

  const CliResult runs = Verb("runs", {"--json"});
  ASSERT_EQ(runs.code, kExitOk) << runs.err;
  const nlohmann::json j = nlohmann::json::parse(runs.out);
  struct Row {
    const char* action;
    const char* outcome;
    int attempted, written, withdrawn;
    double value, value_withdrawn;
    const char* options;
  };
  const Row expected[] = {
      {"run", "completed", 2, 2, 0, 60, 0, ""},
      {"run", "refused", 0, 0, 0, 0, 0, ""},
      {"run", "dry_run", 2, 2, 2, 60, 60, "--dry-run --replace"},
      {"reverse", "completed", 0, 0, 2, 0, 60, ""},
      {"reverse", "refused", 0, 0, 0, 0, 0, ""},
  };
  // One index serves both lists in the loop, so a longer answer would read past the end of
  // expected.
  ASSERT_EQ(j.size(), std::size(expected)) << runs.out;
  for (std::size_t i = 0; i < j.size(); ++i) {
    SCOPED_TRACE(i);
    const Row& e = expected[i];
    EXPECT_EQ(j[i]["action"], e.action);
    EXPECT_EQ(j[i]["outcome"], e.outcome);
    EXPECT_EQ(j[i]["records_attempted"], e.attempted);
    EXPECT_EQ(j[i]["records_written"], e.written);
    EXPECT_EQ(j[i]["records_withdrawn"], e.withdrawn);
    EXPECT_EQ(j[i]["total_value"], e.value);
    EXPECT_EQ(j[i]["value_withdrawn"], e.value_withdrawn);
    EXPECT_EQ(j[i]["options"], e.options);
    EXPECT_EQ(j[i]["period"]["mes"], "11");
    EXPECT_EQ(j[i]["period"]["envio"], "01");
    EXPECT_NE(j[i]["user"], "");
  }
  EXPECT_THAT(std::string(j[1]["message"]), HasSubstr("already written"));

  // A library that cannot be loaded fails the run, which is registered too.
  std::vector<std::string> run = {"run", db_->target()};
  // Built by hand because Verb passes no CliOptions, and the library path goes in through the
  // environment.
  for (const std::string& f : testing::PeriodFlags()) run.push_back(f);
  testing::CliOptions no_library;
  no_library.env = {{"ZORVE_LIBRARY", "/nonexistent/nothing.so"}};
  EXPECT_EQ(RunZorve(run, no_library).code, kExitLibrary);
  EXPECT_EQ(Rows("SELECT RESULTADO, BIBLIOTECA FROM EJE ORDER BY ID DESC LIMIT 1"),
            (std::vector<std::string>{"failed|/nonexistent/nothing.so"}));

  // The text list, every column and one that fits 80, and one batch chosen
  // by its period.
  const std::vector<std::string> period = {"--tipo", "01", "--clase", "OBR", "--ano",
                                           "2026", "--mes", "11", "--prd", "01"};
  // A copy, so that period stays without --wide for the narrow list.
  std::vector<std::string> wide = period;
  wide.push_back("--wide");
  const CliResult text = Verb("runs", wide);
  ASSERT_EQ(text.code, kExitOk) << text.err;
  // Here period and batch have columns of their own, "01  01"; the narrow list joins them as
  // "01/01".
  EXPECT_THAT(text.out, HasSubstr("reverse  01/OBR 2026-11 01  01     completed"));
  const CliResult narrow = Verb("runs", period);
  ASSERT_EQ(narrow.code, kExitOk) << narrow.err;
  std::istringstream lines(narrow.out);
  for (std::string line; std::getline(lines, line);) EXPECT_LE(line.size(), 80u) << line;
  // The first run logged a problem line: not a clean completion.
  EXPECT_THAT(narrow.out, HasSubstr("01/OBR 2026-11 01/01  problems (1)"));
  EXPECT_THAT(narrow.out, HasSubstr("01/OBR 2026-11 01/01  reversed"));
  EXPECT_THAT(narrow.out, HasSubstr("Four eyes: on"));
  // Batch 02 has not been run, so the filter matches nothing and the answer is an empty array.
  EXPECT_EQ(Verb("runs", {"--envio", "02", "--tipo", "01", "--clase", "OBR", "--ano",
                          "2026", "--mes", "11", "--prd", "01", "--json"})
                .out,
            "[]\n");
  // A month alone does not make a period, and a partial filter is a usage error.
  EXPECT_EQ(Verb("runs", {"--mes", "11"}).code, kExitUsage);
}

TEST_P(RunRegisterTest, LogOfTheLastRunHoldsOnlyItsLinesEachWithItsEmployee) {
  ASSERT_EQ(Verb("run").code, kExitLoggedErrors);
  db_->Exec("DELETE FROM NVDJ WHERE CODIGO = 'KB'");  // E2 gets no production
  // Batch 02, since repeating batch 01 would be refused.
  ASSERT_EQ(Verb("run", {}, "02").code, kExitLoggedErrors);

  const CliResult last = Verb("log", {"--last", "--json"});
  ASSERT_EQ(last.code, kExitOk) << last.err;
  const nlohmann::json j = nlohmann::json::parse(last.out);
  const std::string second_run = Rows("SELECT MAX(ID) FROM EJE")[0];
  std::vector<std::string> lines;
  for (const auto& l : j) {
    EXPECT_EQ(std::to_string(l["run"].get<int>()), second_run);
    // The blank after the colon in the expected texts is the stored line's own first character, as
    // the --tail output below shows.
    lines.push_back(std::string(l["employee"]) + ":" + std::string(l["line"]));
  }
  // The unknown concept's line is written while selecting, before any
  // employee is looked up.
  EXPECT_THAT(lines, ::testing::ElementsAre(": Concepto No Definido NOPE",
                                            "E2: Error Revise GRabacion de Produccion"))
      << last.out;

  const CliResult text = Verb("log", {"--last"});
  EXPECT_THAT(text.out, HasSubstr("batch 02): completed\n"));
  EXPECT_THAT(text.out, HasSubstr("\n  E2   Error Revise GRabacion de Produccion\n"));
  EXPECT_THAT(text.out, HasSubstr("\n  -    Concepto No Definido NOPE\n"));
  // The first run's lines are there for --run, and for its employee.
  EXPECT_EQ(nlohmann::json::parse(Verb("log", {"--employee", "E2  ", "--json"}).out).size(),
            1u);
  EXPECT_EQ(Verb("log", {"--run", "99"}).code, kExitUsage);
  EXPECT_EQ(Verb("log", {"--tail", "1"}).out, " Error Revise GRabacion de Produccion\n");
}

// Lines written while no employee is being processed carry none, wherever
// they fall in the run: a master row read after the employees of the rows
// before it, and the lines after the last employee of a pass.
TEST_P(RunRegisterTest, LinesBetweenEmployeesCarryNoEmployee) {
  struct Case {
    const char* plant;
    std::vector<std::string> lines;  // employee:line, in log order
  };
  // The first plant adds a master row whose line must not carry over the employee processed before
  // it. The second excludes both employees, so the pass ends with nobody processed and two more
  // lines.
  const Case cases[] = {
      {"INSERT INTO MADJ (CODIGO, DESCRIPCION, AGRUPACION, DATO, CONCEPTO) VALUES "
       "('M9', '', 'G', 'D1', 'LATE')",
       {": Concepto No Definido NOPE", ": Concepto No Definido LATE"}},
      {"UPDATE EMP SET EXCLUIDO = 'S'",
       {": Concepto No Definido NOPE", ": TABLA QOGR SIN REGISTROS",
        ": Error Generacion No Realizada - REVISE"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.plant);
    // The cases share a database. A batch left in NVN would make the next run refused, and old RRU
    // rows would enter the count below.
    db_->Exec("DELETE FROM RRU; DELETE FROM NVN; DELETE FROM EJE");
    db_->Exec("DELETE FROM MADJ WHERE CODIGO = 'M9'; UPDATE EMP SET EXCLUIDO = ''");
    db_->Exec(c.plant);
    ASSERT_EQ(Verb("run").code, kExitLoggedErrors);
    std::vector<std::string> lines;
    for (const auto& l : nlohmann::json::parse(Verb("log", {"--last", "--json"}).out))
      lines.push_back(std::string(l["employee"]) + ":" + std::string(l["line"]));
    EXPECT_EQ(lines, c.lines);
    // Asks the table as well, since the JSON could leave out an employee that was stored.
    EXPECT_EQ(Rows("SELECT COUNT(*) FROM RRU WHERE EMPLEADO <> ''")[0], "0");
    for (const char* e : {"E1", "E2"})
      EXPECT_EQ(Verb("log", {"--employee", e}).out.find("Concepto"), std::string::npos);
    // The report's problems name no employee either.
    std::vector<std::string> report = {"--json"};
    for (const std::string& f : testing::PeriodFlags()) report.push_back(f);
    const nlohmann::json j = nlohmann::json::parse(Verb("report", report).out);
    EXPECT_EQ(j["problem_lines"], c.lines.size());
    for (const auto& g : j["problem_groups"]) EXPECT_TRUE(g["employees"].empty()) << g.dump();
  }
}

TEST_P(RunRegisterTest, ARunEndedAtAStopKeepsItsLinesUnderItsRow) {
  // KB is read for E2, so the refusal comes after E1's record is written.
  db_->Exec(testing::RefuseKB(GetParam()).sql);
  ASSERT_EQ(Verb("run").code, kExitStopped);
  // E1's record stays: 1 attempted, 1 written. The single row also means that the subquery below,
  // which must give one ID, does so.
  EXPECT_EQ(Rows("SELECT RESULTADO, INTENTADOS, ESCRITOS FROM EJE"),
            (std::vector<std::string>{"ended_at_stop|1|1"}));
  EXPECT_THAT(Rows("SELECT MENSAJE FROM EJE")[0], HasSubstr("NVDJ"));
  // Every line kept belongs to the run's row.
  EXPECT_EQ(Rows("SELECT COUNT(*) FROM RRU WHERE EJECUCION <> (SELECT ID FROM EJE)")[0],
            "0");
  // Without this the zero above would also hold for an empty log.
  EXPECT_EQ(Rows("SELECT COUNT(*) FROM RRU")[0], "1");
}

TEST_P(RunRegisterTest, ReverseRemovesExactlyTheBatchAndIsRegistered) {
  ASSERT_EQ(Verb("run").code, kExitLoggedErrors);
  ASSERT_EQ(Verb("run", {}, "02").code, kExitLoggedErrors);
  const std::string batch02 = "SELECT * FROM NVN WHERE ENVIO = '02' ORDER BY CONSECUTIVO";
  // Whole rows in a fixed order, so that a changed column shows as well as a lost record.
  const std::vector<std::string> kept = Rows(batch02);
  ASSERT_EQ(kept.size(), 2u);

  const CliResult dry = Verb("reverse", {"--dry-run"});
  EXPECT_EQ(dry.code, kExitOk) << dry.err;
  EXPECT_THAT(dry.out, HasSubstr("Dry run: would withdraw 2 records (total value 60)"));
  EXPECT_EQ(Rows("SELECT COUNT(*) FROM NVN WHERE ENVIO = '01'")[0], "2");

  const CliResult r = Verb("reverse");
  ASSERT_EQ(r.code, kExitOk) << r.err;
  EXPECT_THAT(r.out, HasSubstr("Withdrew 2 records (total value 60) of batch 01 of "
                               "01/OBR 2026-11 period 01"));
  EXPECT_THAT(r.out, HasSubstr("PRA      Prima A              1        1           30"));
  EXPECT_EQ(Rows("SELECT COUNT(*) FROM NVN WHERE ENVIO = '01'")[0], "0");
  EXPECT_EQ(Rows(batch02), kept);
  EXPECT_EQ(Rows("SELECT ACCION, RESULTADO, RETIRADOS, VALOR_RETIRADO FROM EJE "
                 "ORDER BY ID DESC LIMIT 1"),
            (std::vector<std::string>{"reverse|completed|2|60"}));
}

TEST_P(RunRegisterTest, PreviewOfAReplacementShowsExactlyTheChangedEmployee) {
  // Quantities above 100 earn 50: E1's one row is made to earn it.
  db_->Exec("INSERT INTO TIM (TABLA, DESDE, HASTA, FACTOR) VALUES ('TA', 101, 200, 50)");
  ASSERT_EQ(Verb("run").code, kExitLoggedErrors);
  // Changed after the run, so the kept record still holds 30. As 150 lies between 101 and 200, E1
  // would now earn 50.
  db_->Exec("UPDATE NVDJ SET CANTIDAD = 150 WHERE CODIGO = 'KA'");

  const CliResult text = Verb("run", {"--dry-run", "--replace"});
  ASSERT_EQ(text.code, kExitLoggedErrors) << text.err;
  EXPECT_THAT(text.out,
              HasSubstr("  E1        PRA      changed               1              1"
                        "            30           50\n"));
  EXPECT_THAT(text.out, Not(HasSubstr("  E2 ")));
  // After less before: 1 - 1 = 0 records and 50 - 30 = +20.
  EXPECT_THAT(text.out, HasSubstr("Changed: 1 employee and concept, records 0, value +20\n"));
  EXPECT_THAT(text.out, HasSubstr("Unchanged: 1 employee and concept\n"));

  // The first preview kept nothing, so this one compares against the same batch.
  const CliResult json = Verb("run", {"--dry-run", "--replace", "--json"});
  const nlohmann::json d = nlohmann::json::parse(json.out)["difference"];
  ASSERT_EQ(d["rows"].size(), 1u) << json.out;
  EXPECT_EQ(d["rows"][0]["employee"], "E1");
  EXPECT_EQ(d["rows"][0]["change"], "changed");
  EXPECT_EQ(d["rows"][0]["before"]["value"], 30);
  EXPECT_EQ(d["rows"][0]["after"]["value"], 50);
  // These totals include the unchanged E2: 30 + 30 = 60 before, 50 + 30 = 80 after.
  EXPECT_EQ(d["batch_before"]["value"], 60);
  EXPECT_EQ(d["batch_after"]["value"], 80);
  // Nothing was kept.
  EXPECT_EQ(Rows("SELECT SUM(VALOR) FROM NVN")[0], "60");
}

TEST_P(RunRegisterTest, NotesNameAPercentageThatPaysNothing) {
  // A blank for PRA and a percent sign for PRB bring out both wordings of the note in one run.
  db_->Exec("UPDATE VARCPT SET VALOR = '' WHERE CONCEPTO = 'PRA' AND NOMBRE = 'Dtj:Porc'");
  db_->Exec("UPDATE VARCPT SET VALOR = '10%' WHERE CONCEPTO = 'PRB' AND NOMBRE = 'Dtj:Porc'");
  const CliResult r = Verb("run");
  EXPECT_THAT(r.out, HasSubstr("Concept PRA's percentage (its variable Dtj:Porc) is "
                               "blank, so the concept pays nothing."));
  EXPECT_THAT(r.out, HasSubstr("Concept PRB's percentage (its variable Dtj:Porc) "
                               "'10%' is not a number, so the concept pays nothing."));
}

// The demo's December has no production: one grouped line and a note.
class DecemberDemoTest : public ::testing::TestWithParam<host::Engine> {};
ZORVE_INSTANTIATE_FOR_ENGINES(DecemberDemoTest);

TEST_P(DecemberDemoTest, ReportGroupsTheRepeatedLineAndSaysWhy) {
  testing::TempDir dir;
  // Declared outside the branch so that the PostgreSQL database object lives until the test ends.
  // It is created without a schema because the demo verb sets up the target.
  std::unique_ptr<testing::TestDatabase> pg;
  std::string target = dir.File("demo.db");
  if (GetParam() == host::Engine::kPostgres) {
    pg = testing::TestDatabase::Create(host::Engine::kPostgres, false);
    ASSERT_TRUE(pg);
    target = pg->target();
  }
  ASSERT_EQ(RunZorve({"demo", target}).code, kExitOk);
  std::vector<std::string> args = {"run", target};
  // Swaps the month by value; no other value of this period (01, OBR, 2026, 01, 01) equals 11.
  for (const std::string& f : testing::PeriodFlags()) args.push_back(f == "11" ? "12" : f);
  const CliResult r = RunZorve(args);
  EXPECT_EQ(r.code, kExitLoggedErrors) << r.err;
  // Three employees are named and the rest counted: 3 + 32 = 35.
  EXPECT_THAT(r.out, HasSubstr("\n  35 \u00d7 Error Revise GRabacion de Produccion \u2014 "
                               "E000001, E000002, E000003, \u2026 and 32 more\n"));
  EXPECT_EQ(r.out.find("  Error Revise GRabacion de Produccion\n"), std::string::npos);
  EXPECT_THAT(r.out, HasSubstr(
                         "The period holds no production rows (NVDJ) of structure "
                         "'L1-ENVASADO' for the concepts' novelty codes (CALIDAD, "
                         "UNIDADES) between 2026-12-01 and 2026-12-31, so nobody "
                         "could be paid."));
  // Scripts get every line.
  args.push_back("--json");
  args.push_back("--replace");  // the first run kept its (empty) batch: none to replace
  const nlohmann::json j = nlohmann::json::parse(RunZorve(args).out);
  // JSON is not grouped: the 35 repeated lines and one more make 36.
  EXPECT_EQ(j["log"].size(), 36u);
  EXPECT_EQ(j["log_employees"][34], "E000039");
}

TEST_P(RunRegisterTest, APeriodThatDoesNotExistNamesTheNearestOnes) {
  db_->Exec("INSERT INTO CPR (TIPO_NOM, CLASE_NOM, ANO, MES, PRD, DESCRIPCION, "
            "FECHA_INICIO, FECHA_FIN, FRECUENCIA) VALUES ('02', 'EMP', '2026', "
            "'11', '01', '', '2026-11-01', '2026-11-30', 'M')");
  // 1 and obr are looked up as typed, without padding or change of case, so they miss 01/OBR.
  std::vector<std::string> args = {"run", db_->target(), "--quiet", "--tipo", "1",
                                   "--clase", "obr", "--ano", "2026", "--mes", "11",
                                   "--prd", "01", "--envio", "01"};
  const CliResult r = RunZorve(args);
  EXPECT_EQ(r.code, kExitLoggedErrors) << r.err;
  EXPECT_THAT(r.out, HasSubstr("The period 1/obr 2026-11 period 01 does not exist"));
  // The period differing in form alone is offered first, with its flags.
  EXPECT_THAT(r.out, HasSubstr("Nearest existing: 01/OBR 2026-11 period 01 (--tipo 01 "
                               "--clase OBR); 02/EMP 2026-11 period 01"));
}

TEST_P(RunRegisterTest, AtTheTerminalAllGoesOnPastEveryStopOfTheRun) {
  // Both employees read the novelties of code KB, whose query is refused.
  db_->Exec("UPDATE VARCPT SET VALOR = 'KB' WHERE NOMBRE = 'Dtj:CodigoNVDJ'");
  db_->Exec(testing::RefuseKB(GetParam()).sql);
  testing::CliOptions terminal;
  // The question goes to stderr and is answered from the input, so both are made to look like a
  // terminal.
  terminal.stderr_terminal = true;
  terminal.terminal_input = true;
  // Then the end of input (^D), which a second question would meet.
  terminal.input = "all\n\x04";
  std::vector<std::string> args = {"run", db_->target(), "--quiet"};
  for (const std::string& f : testing::PeriodFlags()) args.push_back(f);
  const CliResult r = RunZorve(args, terminal);
  // kExitStopped is for a run ended at a stop; one that goes on reports its logged errors.
  EXPECT_EQ(r.code, kExitLoggedErrors) << r.out << r.err;
  // Asked once, at the first of the two stops.
  const std::string question = "[end/continue/all]";
  // Equal first and last positions mean at most one question. An absent one gives npos twice,
  // which is equal too, hence the next check.
  EXPECT_EQ(r.err.find(question), r.err.rfind(question)) << r.err;
  EXPECT_NE(r.err.find(question), std::string::npos) << r.err;
  EXPECT_THAT(r.out, HasSubstr("The run went on past 2 query-failure stops"));
}

TEST(StopQuestionTest, AnswersEndContinueAndContinueForTheRun) {
  struct Case {
    const char* input;
    std::optional<host::StopAnswer> answer;
  };
  // Blanks and case are ignored and one letter is enough. "maybe" is no answer, so the next line
  // is read. Input that ends unanswered gives nullopt.
  const Case cases[] = {
      {"end\n", host::StopAnswer::kEnd},
      {" C \n", host::StopAnswer::kContinue},
      {"maybe\nall\n", host::StopAnswer::kContinueThisRun},
      {"A\n", host::StopAnswer::kContinueThisRun},
      {"", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.input);
    std::istringstream in(c.input);
    testing::TempDir dir;
    // AskAtStop writes to a C stream, so the question goes to a real file; its text is not checked
    // here.
    std::FILE* out = std::fopen(dir.File("prompt").c_str(), "w+");
    ASSERT_NE(out, nullptr);
    EXPECT_EQ(host::AskAtStop("refused", in, out), c.answer);
    // A failed EXPECT_EQ does not leave the loop, so the file is closed either way.
    std::fclose(out);
  }
}

}  // namespace
}  // namespace zorve::cli
