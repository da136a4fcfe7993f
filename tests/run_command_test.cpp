// `zorve run` driven as a separate program on each engine: exit codes of a
// clean run, one that logged problems and one ended at a stop; trace lines
// on request; the dry run; the batch guard and --replace; the JSON report
// against the database; the plain-words notes; the progress line.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "host/cli/exit_codes.h"
#include "support/cli_runner.h"
#include "support/engines.h"
#include "support/stop_plant.h"
#include "support/test_database.h"

namespace zorve::cli {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using testing::CliResult;
using testing::RunZorve;

// The tables that Snapshot copies. RRU, where the log lines go, is among them, so a comparison of
// two snapshots also catches a run that left log lines behind. A table missing from this list
// could change without the tests noticing.
constexpr const char* kTables[] = {"CPR", "CPT",  "EMP", "MADJ", "OGR",   "NVDJ",
                                   "TIM", "NVN", "RRU", "VSV",  "VARCPT"};

// Every test here runs once per engine, and GetParam() chooses both the database and the dialect
// of any trigger a test installs. The program under test works on the same database through its
// target, and the fixture then reads the tables directly to check what the program claimed.
class RunCommandTest : public ::testing::TestWithParam<host::Engine> {
 protected:
  void SetUp() override { Fresh(); }

  // Called by SetUp, and again inside tests whose cases must not see the rows or triggers of the
  // case before. With plant false the database stays without the test data, which is how a period
  // missing from CPR is produced.
  void Fresh(bool plant = true) {
    db_ = testing::TestDatabase::Create(GetParam());
    ASSERT_TRUE(db_);
    if (plant) db_->Exec(testing::kPlant);
  }

  // Builds "run", the target, the period flags and then the extra flags. The default batch is 01,
  // so a second plain Run() in one test meets the batch the first one wrote and is refused by the
  // batch guard.
  CliResult Run(std::vector<std::string> extra = {},
                const std::string& envio = "01") {
    std::vector<std::string> args = testing::PeriodFlags(envio);
    // The subcommand and the target go in front of the flags PeriodFlags returned.
    args.insert(args.begin(), {"run", db_->target()});
    args.insert(args.end(), extra.begin(), extra.end());
    return RunZorve(args);
  }

  std::vector<std::string> Rows(const std::string& sql) {
    return testing::QueryRows(db_->db(), sql);
  }

  // Every table's rows, sorted.
  std::map<std::string, std::vector<std::string>> Snapshot() {
    std::map<std::string, std::vector<std::string>> all;
    for (const char* t : kTables) {
      std::vector<std::string> rows = Rows(std::string("SELECT * FROM ") + t);
      // A SELECT without ORDER BY promises no order, so unsorted rows could differ between two
      // reads of an unchanged table. Duplicates survive the sort, so a row written twice still
      // shows as a change.
      std::sort(rows.begin(), rows.end());
      all[t] = std::move(rows);
    }
    return all;
  }

  std::string Query(const std::string& sql) { return db_->QueryText(sql); }

  std::unique_ptr<testing::TestDatabase> db_;
};
ZORVE_INSTANTIATE_FOR_ENGINES(RunCommandTest);

TEST_P(RunCommandTest, ExitCodeTellsCleanLoggedProblemsAndStopApart) {
  struct Case {
    const char* name;
    const char* setup;  // on top of the plant
    std::vector<std::string> flags;
    int code;
    bool traces;
  };
  // Case::setup keeps a bare pointer, so the fault lives in a local that outlasts the table of
  // cases.
  const testing::Fault fault = testing::RefuseKB(GetParam());
  const Case cases[] = {
      // Without the master row of the unknown concept the plant logs nothing.
      {"clean", "DELETE FROM MADJ WHERE CODIGO = 'M0'", {}, kExitOk, false},
      // Trace lines are not problems.
      {"clean, traced", "DELETE FROM MADJ WHERE CODIGO = 'M0'", {"--debug"}, kExitOk, true},
      {"logged problems", "", {}, kExitLoggedErrors, false},
      {"ended at a stop", fault.sql, {}, kExitStopped, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Fresh();
    // With the setting at '0', trace lines can come only from the --debug flag, and the last check
    // of the loop can tell whether the run altered the stored value.
    db_->Exec("INSERT INTO VSV (NOMBRE, VALOR) VALUES ('Dtj:Debug', '0')");
    if (*c.setup) db_->Exec(c.setup);
    const CliResult r = Run(c.flags);
    EXPECT_EQ(r.code, c.code) << r.out << r.err;
    const std::vector<std::string> log = Rows("SELECT LINEA FROM RRU ORDER BY ID");
    // Looks for the whole stored line, leading blank included, in the log table itself, so the
    // check does not depend on how the report prints it.
    const bool traced = std::find(log.begin(), log.end(),
                                  " empleado A procesar E1") != log.end();
    EXPECT_EQ(traced, c.traces);
    if (c.traces) {
      // Six trace lines beside zero problem lines still give kExitOk: the exit code follows the
      // problems, not the length of the log.
      EXPECT_THAT(r.out, HasSubstr("(0 problem lines, 6 trace lines)"));
      // The stored line begins with one blank and the report shows three, because the report
      // indents log lines by two.
      EXPECT_THAT(r.out, HasSubstr("\n   empleado A procesar E1\n"));
    }
    // The setting itself is never changed.
    EXPECT_EQ(Query("SELECT VALOR FROM VSV WHERE NOMBRE = 'Dtj:Debug'"), "0");
  }
}

TEST_P(RunCommandTest, DryRunLeavesEveryTableAsItWas) {
  // Gives the replacing case two records to delete, while batch 02 stays new for the first case.
  ASSERT_EQ(Run().code, kExitLoggedErrors);  // batch 01 written
  struct Case {
    const char* name;
    std::vector<std::string> flags;
    const char* envio;
    const char* says;
  };
  const Case cases[] = {
      {"new batch", {"--dry-run"}, "02", "Records written: 2\n"},
      {"replacing, traced",
       {"--dry-run", "--replace", "--debug"},
       "01",
       "Replaced: 2 records of the batch deleted first (rolled back with the "
       "run: they are still there)\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Taken anew for each case, after batch 01 was written, so the comparison covers the deletion
    // of old records as well as the adding of new ones.
    const auto before = Snapshot();
    const CliResult r = Run(c.flags, c.envio);
    EXPECT_EQ(r.code, kExitLoggedErrors) << r.err;  // as the run would
    EXPECT_THAT(r.out, HasSubstr("Dry run: nothing was kept"));
    EXPECT_THAT(r.out, HasSubstr(c.says));
    EXPECT_THAT(r.out, HasSubstr("Log lines written by this run (not kept)"));
    EXPECT_THAT(r.out, HasSubstr(std::string(testing::kConceptLine) + "\n"));
    EXPECT_EQ(Snapshot(), before);
  }
}

// A kept run leaves the planner's figures of NVN as the table is now, so
// that the reads of its batch (and the next run's) are planned for a table
// that holds it; a dry run changes nothing, figures included.
TEST_P(RunCommandTest, KeptRunsLeaveTheFiguresOfNvnFresh) {
  if (GetParam() == host::Engine::kSqlite)
    GTEST_SKIP() << "SQLite reads a batch on its key's range whatever its statistics say";
  // reltuples is PostgreSQL's estimate of the rows in a table, refreshed by ANALYZE and not by
  // plain inserts. The name is in lower case because PostgreSQL folds unquoted names that way.
  const std::string figures = "SELECT reltuples FROM pg_class WHERE oid = 'nvn'::regclass";
  const std::string never = Query(figures);  // -1: never analyzed
  ASSERT_EQ(Run({"--dry-run"}).code, kExitLoggedErrors);
  EXPECT_EQ(Query(figures), never);
  struct Case {
    std::vector<std::string> flags;
    const char* envio;
    const char* records;
  };
  // Each run writes two records: batch 01 brings the table to 2 and batch 02 to 4. Replacing batch
  // 01 deletes 2 and adds 2, so the figure stays at 4; 6 would mean the old records were still
  // counted.
  const Case cases[] = {{{}, "01", "2"}, {{}, "02", "4"}, {{"--replace"}, "01", "4"}};
  for (const Case& c : cases) {
    const CliResult r = Run(c.flags, c.envio);
    EXPECT_EQ(r.code, kExitLoggedErrors) << r.err;
    EXPECT_THAT(r.err, Not(HasSubstr("statistics")));
    EXPECT_EQ(Query(figures), c.records) << c.envio;
  }
}

TEST_P(RunCommandTest, BatchGuardRefusesAndReplaceReplaces) {
  const std::string values = "SELECT VALOR FROM NVN WHERE ENVIO = '01' ORDER BY CONSECUTIVO";
  ASSERT_EQ(Run().code, kExitLoggedErrors);
  ASSERT_EQ(Rows(values), (std::vector<std::string>{"30", "30"}));
  // A different factor makes old and new records distinguishable: those already written hold 30,
  // and any calculated from here on hold 40.
  db_->Exec("UPDATE TIM SET FACTOR = 40");

  // Refused before it starts: nothing is written, not even a log line.
  const auto before = Snapshot();
  const CliResult refused = Run();
  EXPECT_EQ(refused.code, kExitBatchExists);
  EXPECT_THAT(refused.err, HasSubstr("already holds 2 records of batch 01"));
  EXPECT_THAT(refused.err, HasSubstr("--replace"));
  // A single line break means the refusal is one line of text, with the advice about --replace on
  // that same line.
  EXPECT_EQ(std::count(refused.err.begin(), refused.err.end(), '\n'), 1);
  EXPECT_EQ(refused.out, "");
  EXPECT_EQ(Snapshot(), before);

  // Another batch of the period is not guarded.
  EXPECT_EQ(Run({}, "02").code, kExitLoggedErrors);

  const CliResult replaced = Run({"--replace"});
  EXPECT_EQ(replaced.code, kExitLoggedErrors) << replaced.err;
  EXPECT_THAT(replaced.out, HasSubstr("Replaced: 2 records of the batch deleted first\n"));
  EXPECT_THAT(replaced.out, HasSubstr("Records written: 2\n"));
  EXPECT_EQ(Rows(values), (std::vector<std::string>{"40", "40"}));
  // Replacing batch 01 must leave the two records of batch 02 alone, although both belong to the
  // same period.
  EXPECT_EQ(Query("SELECT COUNT(*) FROM NVN WHERE ENVIO = '02'"), "2");

  // A replacing run that fails leaves the old batch in place.
  db_->Exec("UPDATE TIM SET FACTOR = 50");
  db_->Exec(testing::RefuseKB(GetParam()).sql);
  const CliResult failed = Run({"--replace"});
  EXPECT_EQ(failed.code, kExitStopped);
  EXPECT_EQ(Rows(values), (std::vector<std::string>{"40", "40"}));
}

TEST_P(RunCommandTest, JsonReportAgreesWithTheDatabase) {
  // E3 joins E1 under PRA; E2's record (PRB) is refused.
  db_->Exec(R"sql(
    UPDATE CPT SET DESCRIPCION = 'Prima de producción' WHERE CODIGO = 'PRA';
    INSERT INTO EMP (CODIGO, TIPO_NOM, CLASE_NOM) VALUES ('E3', '01', 'OBR');
    INSERT INTO OGR (EMPLEADO, AGRUPACION, DATO, OFICIO) VALUES ('E3', 'G', 'D1', 'OF');
  )sql");
  // The condition refuses only E2's record, so of three attempts two are written and one is
  // refused, and the three counts in the report all differ.
  db_->Exec(testing::RefuseNovelties(GetParam(), "NEW.EMPLEADO = 'E2'"));
  const CliResult r = Run({"--json"});
  EXPECT_EQ(r.code, kExitLoggedErrors) << r.err;
  // parse throws on any text after the document, so this also proves that nothing else was printed
  // to standard output.
  const nlohmann::json j = nlohmann::json::parse(r.out);  // one document

  EXPECT_EQ(j["outcome"], "completed");
  EXPECT_EQ(j["kept"], true);
  EXPECT_EQ(j["dry_run"], false);
  EXPECT_EQ(j["exit_code"], kExitLoggedErrors);
  EXPECT_EQ(j["period"]["envio"], "01");
  EXPECT_EQ(j["records_attempted"], 3);
  // Compared with the table here and with the literal 2 below, so a report and a table that were
  // wrong in the same way would still fail.
  EXPECT_EQ(std::to_string(j["records_written"].get<int>()),
            Query("SELECT COUNT(*) FROM NVN"));
  EXPECT_EQ(j["records_written"], 2);
  EXPECT_EQ(j["records_refused"], 1);
  EXPECT_EQ(j["total_value"].get<double>(),
            std::stod(Query("SELECT SUM(VALOR) FROM NVN")));

  std::vector<std::string> concepts;
  // Each concept is rebuilt as text in the column order of the query below, joined by "|". For
  // PRA, with E1 and E3, it begins "PRA|2|2|" and ends with the total. PRB has no written record,
  // so it must not be listed.
  for (const auto& c : j["concepts"]) {
    concepts.push_back(c["concept"].get<std::string>() + "|" +
                       std::to_string(c["employees"].get<int>()) + "|" +
                       std::to_string(c["records"].get<int>()) + "|" +
                       testing::ValueText(c["total_value"].get<double>()));
  }
  EXPECT_EQ(concepts, Rows("SELECT CONCEPTO, COUNT(DISTINCT EMPLEADO), COUNT(*), "
                           "SUM(VALOR) FROM NVN GROUP BY CONCEPTO ORDER BY CONCEPTO"));
  // The accented letter must come through the database and the JSON encoding unchanged.
  EXPECT_EQ(j["concepts"][0]["description"], "Prima de producción");

  std::vector<std::string> log;
  for (const auto& line : j["log"]) log.push_back(line.get<std::string>());
  // Compared in ID order, so the report must give the lines in the sequence they were logged; the
  // check on log[1] below relies on that.
  EXPECT_EQ(log, Rows("SELECT LINEA FROM RRU ORDER BY ID"));
  EXPECT_EQ(j["problem_lines"], 2);  // the unknown concept, the refused add
  EXPECT_EQ(j["trace_lines"], 0);
  EXPECT_THAT(j["log"][1].get<std::string>(), HasSubstr("refused by test"));
  EXPECT_TRUE(j["stop"].is_null());
  ASSERT_EQ(j["notes"].size(), 1u);
  EXPECT_THAT(j["notes"][0].get<std::string>(),
              HasSubstr("1 of the 3 records attempted were refused"));
}

TEST_P(RunCommandTest, RecordsOrLogLinesNotWrittenNeverPassAsSuccess) {
  const bool sqlite = GetParam() == host::Engine::kSqlite;
  // A trigger that drops rows without an error, so nothing is logged.
  auto drop_rows = [&](const std::string& table) {
    return sqlite ? "CREATE TRIGGER DROP_ROWS BEFORE INSERT ON " + table +
                        " BEGIN SELECT RAISE(IGNORE); END;"
                  : "CREATE FUNCTION drop_rows() RETURNS trigger AS $$ BEGIN "
                    "RETURN NULL; END $$ LANGUAGE plpgsql; CREATE TRIGGER "
                    "DROP_ROWS BEFORE INSERT ON " + table +
                        " FOR EACH ROW EXECUTE FUNCTION drop_rows();";
  };
  // A trigger that refuses every log line.
  const std::string refuse_log =
      sqlite ? "CREATE TRIGGER REFUSE_LOG BEFORE INSERT ON RRU BEGIN SELECT "
               "RAISE(ABORT, 'no log'); END;"
             : "CREATE FUNCTION refuse_log() RETURNS trigger AS $$ BEGIN RAISE "
               "EXCEPTION 'no log'; END $$ LANGUAGE plpgsql; CREATE TRIGGER "
               "REFUSE_LOG BEFORE INSERT ON RRU FOR EACH ROW EXECUTE FUNCTION "
               "refuse_log();";

  // Removes the row behind the plant's own problem line, so a code other than kExitOk can come
  // only from the dropped records.
  db_->Exec("DELETE FROM MADJ WHERE CONCEPTO = 'NOPE'");
  db_->Exec(drop_rows("NVN"));
  const CliResult dropped = Run();
  EXPECT_EQ(dropped.code, kExitLoggedErrors) << dropped.out << dropped.err;
  EXPECT_THAT(dropped.out, HasSubstr("Records written: 0"));
  EXPECT_THAT(dropped.out, HasSubstr("(0 problem lines"));  // whatever the log holds
  EXPECT_EQ(Query("SELECT COUNT(*) FROM NVN"), "0");

  // A new database also gets rid of the row-dropping trigger, so the second half tests the refused
  // log alone.
  Fresh();
  db_->Exec(refuse_log);
  const CliResult unlogged = Run();
  // A log that cannot be written counts as a failure of the run and not as logged problems: there
  // is no report, and the records are not kept either.
  EXPECT_EQ(unlogged.code, kExitFailure) << unlogged.out << unlogged.err;
  EXPECT_THAT(unlogged.err, HasSubstr("log lines could not be written"));
  EXPECT_EQ(unlogged.out, "");
  EXPECT_EQ(Query("SELECT COUNT(*) FROM NVN"), "0");
  EXPECT_EQ(Query("SELECT COUNT(*) FROM RRU"), "0");
}

TEST_P(RunCommandTest, NotesSayWhyTheLogSaysLittle) {
  struct Case {
    const char* name;
    bool plant;
    // A std::string, unlike the pointer in the exit code test, because RefuseNovelties is called
    // within the table of cases and its text must outlive that expression.
    std::string setup;
    const char* note;
  };
  const Case cases[] = {
      {"no period", false, "",
       "The period 01/OBR 2026-11 period 01 does not exist (CPR has no row for it)"},
      {"no master row", true, "DELETE FROM MADJ", "There is no bonus master row (MADJ is empty)"},
      {"nobody selected", true, "DELETE FROM OGR",
       "Nobody was selected: no master row whose concept exists has a grouping (OGR)"},
      {"every add refused", true, testing::RefuseNovelties(GetParam(), "1 = 1"),
       "Every one of the 2 records attempted was refused by the database"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Fresh(c.plant);
    if (!c.setup.empty()) db_->Exec(c.setup);
    const CliResult r = Run();
    // Even a run that found no period or selected nobody ends with this code, so a caller cannot
    // mistake an empty result for a clean run.
    EXPECT_EQ(r.code, kExitLoggedErrors) << r.err;
    // Joining the heading to the text requires the expected note to be the first one; others may
    // follow it.
    EXPECT_THAT(r.out, HasSubstr(std::string("Notes:\n  ") + c.note));
  }
}

// A plain TEST on SQLite alone, not repeated per engine. All its cases share one database.
TEST(RunCommandProgressTest, ProgressLineOnATerminalOnlyAndNotWhenQuiet) {
  std::unique_ptr<testing::TestDatabase> db =
      testing::TestDatabase::Create(host::Engine::kSqlite);
  ASSERT_TRUE(db);
  db->Exec(testing::kPlant);
  std::vector<std::string> args = testing::PeriodFlags();
  args.insert(args.begin(), {"run", db->target()});
  struct Case {
    const char* name;
    bool terminal;
    const char* quiet;  // the flag, or null
    const char* term;   // TERM; "" unsets it
    bool shown, escapes;
  };
  const Case cases[] = {
      {"terminal", true, nullptr, "xterm", true, true},
      {"terminal, quiet", true, "--quiet", "xterm", false, false},
      {"terminal, -q", true, "-q", "xterm", false, false},
      {"dumb terminal", true, nullptr, "dumb", true, false},
      {"TERM unset", true, nullptr, "", true, false},
      {"file", false, nullptr, "xterm", false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Every case runs the same batch, so records left by the case before would make the batch
    // guard refuse the run.
    db->Exec("DELETE FROM NVN");
    std::vector<std::string> a = args;
    if (c.quiet) a.push_back(c.quiet);
    testing::CliOptions options;
    options.stderr_terminal = c.terminal;
    options.env = {{"TERM", c.term}};
    const CliResult r = RunZorve(a, options);
    EXPECT_EQ(r.code, kExitLoggedErrors) << r.err;
    if (c.shown) {
      // The plant has few rows, so seeing a count of 1 shows that progress is reported from the
      // first grouping row on.
      EXPECT_THAT(r.err, HasSubstr("selecting employees, grouping rows read: 1"));
      EXPECT_THAT(r.err, HasSubstr("employees done: "));
      // Erased at the end: by "erase line", or by blanks where a terminal
      // cannot take escape codes.
      if (c.escapes) {
        // The carriage return goes back to the start of the line and the escape code clears it to
        // the end, leaving the cursor where the next output belongs.
        EXPECT_THAT(r.err, ::testing::EndsWith("\r\033[K"));
      } else {
        EXPECT_THAT(r.err, Not(HasSubstr("\033")));
        // The blank before the final carriage return shows that the old text was overwritten with
        // spaces and the cursor then moved back.
        EXPECT_THAT(r.err, ::testing::EndsWith(" \r"));
      }
    } else {
      // Standard error must be entirely empty, although these runs do log problems: those belong
      // to the report on standard output.
      EXPECT_EQ(r.err, "");
    }
    EXPECT_THAT(r.out, Not(HasSubstr("employees done")));
  }
}

}  // namespace
}  // namespace zorve::cli
