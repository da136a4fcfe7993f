// zorve explain's derivation on one plant, on both engines: for each
// employee of a table of cases, the explanation that a watched dry run
// gives agrees with the records a real run of the same batch writes (the
// paid lines add up to the employee's records, each paid line is one of
// them) and each line's factor is the one of its amount-table row.
#include <fmt/core.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <optional>

#include <sys/stat.h>

#include <nlohmann/json.hpp>

#include "host/cli/exit_codes.h"
#include "host/runtime/explain/explain_run.h"
#include "run/generate.h"
#include "support/cli_runner.h"
#include "support/explanation_rows.h"
#include "support/generation_fixture.h"
#include "support/temp_dir.h"

namespace zorve::testing {
namespace {

using host::ExplainStatus;
using ::testing::HasSubstr;

void PlainEntry() { Generate(); }

// The plant: period 2026-11-01 to 2026-11-15.
//  M1 PRA (simple, table TA, code KA) on G/D1; M2 PRB (composite: KB in TM,
//  KC in TN) on G/D2; M3 PRC (simple, code KZ with no production) on G/D3.
//  E1: G/D1, started 2026-11-05 (rows before that fall outside its window).
//  E2: G/D2. E3: G/D1 and G/D2 (selected by M1, which comes first). E4:
//  G/D1, excluded. E5: G/D3. E6: G/D1 of payroll class EMP.
class ExplainTest : public GenerationTest {
 protected:
  void SetUp() override {
    GenerationTest::SetUp();
    Exec("INSERT INTO MADJ (CODIGO, DESCRIPCION, AGRUPACION, DATO, CONCEPTO) VALUES"
         " ('M1', '', 'G', 'D1', 'PRA'), ('M2', '', 'G', 'D2', 'PRB'),"
         " ('M3', '', 'G', 'D3', 'PRC'), ('M4', '', 'G', 'D1', 'NOPE')");
    Exec("INSERT INTO CPT (CODIGO, DESCRIPCION) VALUES ('PRB', 'Prima B'), ('PRC', 'Prima C')");
    SetVariable("PRB", "Dtj:TipoTabla", "c");
    SetVariable("PRB", "Dtj:Porc", "5000");
    SetVariable("PRB", "Dtj:CodigoNVDJ1", "KB");
    SetVariable("PRB", "Dtj:CodigoNVDJ2", "KC");
    SetVariable("PRB", "Dtj:Tabla1", "TM");
    SetVariable("PRB", "Dtj:Tabla2", "TN");
    SetVariable("PRC", "Dtj:Tabla", "TA");
    SetVariable("PRC", "Dtj:TipoTabla", "S");
    SetVariable("PRC", "Dtj:Porc", "10000");
    SetVariable("PRC", "Dtj:CodigoNVDJ", "KZ");
    Exec("INSERT INTO TIM (TABLA, DESDE, HASTA, FACTOR) VALUES"
         " ('TM', 1, 1, 5), ('TM', 2, 3, 8), ('TN', 1, 1, 5), ('TN', 2, 3, 9)");
    AddEmployee("E1", "2026-11-05");
    AddEmployee("E2", "", "G", "D2");
    AddEmployee("E3", "", "G", "D2");
    Exec("INSERT INTO OGR (EMPLEADO, AGRUPACION, DATO, OFICIO) VALUES ('E3', 'G', 'D1', 'OF')");
    AddEmployee("E4");
    Exec("UPDATE EMP SET EXCLUIDO = 'X' WHERE CODIGO = 'E4'");
    AddEmployee("E5", "", "G", "D3");
    AddEmployee("E6");
    Exec("UPDATE EMP SET CLASE_NOM = 'EMP' WHERE CODIGO = 'E6'");
    // KA: before E1's start, on E1's start (2 is the top of 1..2), a
    // quantity that finds no row, one rounding onto 3..3, the bottom of
    // 4..100, after the period.
    AddProduction("KA", "2026-11-03", "2");
    AddProduction("KA", "2026-11-05", "2");
    AddProduction("KA", "2026-11-06", "0");
    AddProduction("KA", "2026-11-08", "2.6");
    AddProduction("KA", "2026-11-10", "4");
    AddProduction("KA", "2026-11-16", "4");
    // KB/KC: the second code replaces the first on the 2nd (9 > 5) and on
    // the 4th (only the second has it), not on the 3rd (8 > 5) nor on the
    // 6th (no row for 7).
    AddProduction("KB", "2026-11-02", "1");
    AddProduction("KC", "2026-11-02", "2");
    AddProduction("KB", "2026-11-03", "2");
    AddProduction("KC", "2026-11-03", "1");
    AddProduction("KC", "2026-11-04", "3");
    AddProduction("KB", "2026-11-06", "3");
    AddProduction("KC", "2026-11-06", "7");
  }

  // The whole dry run's explanation, which the focused one equals.
  host::ExplainResult Explain(const std::string& code) {
    return ExplainBothWays(session(), &PlainEntry, code);
  }

  // The amount-table row's factor for a table and its range.
  double TableFactor(const host::WatchedLookup& l) {
    const std::vector<std::string> rows =
        Rows("SELECT FACTOR FROM TIM WHERE TABLA = '" + l.table + "' AND DESDE = " +
             fmt::format("{}", l.from) + " AND HASTA = " + fmt::format("{}", l.to));
    EXPECT_EQ(rows.size(), 1u) << l.table;
    return rows.empty() ? -1 : std::stod(rows[0]);
  }
};

struct Case {
  const char* employee;
  ExplainStatus status;
  const char* answer;  // a piece of the answer
  int paid_lines;
};

TEST_P(ExplainTest, EachEmployeeAgreesWithTheRecordsOfARealRun) {
  const Case cases[] = {
      {"E1", ExplainStatus::kPaid, "selected by master row M1 (concept PRA, grouping G/D1)", 3},
      {"E2", ExplainStatus::kPaid, "selected by master row M2 (concept PRB, grouping G/D2)", 4},
      {"E3", ExplainStatus::kPaid, "selected by master row M1", 4},
      {"E4", ExplainStatus::kNotSelected, "excluded (EXCLUIDO \"X\")", 0},
      {"E5", ExplainStatus::kNothingPaid, "no production row", 0},
      {"E6", ExplainStatus::kNotSelected, "payroll class EMP, not OBR", 0},
      {"E9", ExplainStatus::kNotInEmp, "EMP holds no row with that code", 0},
  };
  std::map<std::string, host::Explanation> explained;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.employee);
    host::ExplainResult r = Explain(c.employee);
    ASSERT_TRUE(!r.ran || r.run.outcome == host::RunOutcome::kCompleted) << r.run.error;
    EXPECT_EQ(r.explanation.status, c.status);
    EXPECT_THAT(r.explanation.answer, HasSubstr(c.answer));
    explained[c.employee] = r.explanation;
  }
  // Nothing was kept: the batch is empty, the log holds no line.
  EXPECT_EQ(Rows("SELECT COUNT(*) FROM NVN"), std::vector<std::string>{"0"});
  EXPECT_EQ(Rows("SELECT COUNT(*) FROM RRU"), std::vector<std::string>{"0"});

  ASSERT_EQ(Run().outcome, host::RunOutcome::kCompleted);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.employee);
    const host::Explanation& x = explained[c.employee];
    const std::vector<std::string> written = Rows(
        "SELECT CONSECUTIVO, FECHA, CANTIDAD, VALOR FROM NVN WHERE EMPLEADO = '" +
        std::string(c.employee) + "' ORDER BY CONSECUTIVO");
    double total = 0;
    for (const std::string& row : written) total += std::stod(row.substr(row.rfind('|') + 1));
    EXPECT_EQ(x.now.records, static_cast<std::int64_t>(written.size()));
    EXPECT_DOUBLE_EQ(x.now.value, total);
    EXPECT_DOUBLE_EQ(x.lines_value, total);
    std::vector<std::string> paid;
    for (const host::ExplainedLine& l : x.lines) {
      if (l.lookup && l.lookup->found) {
        EXPECT_EQ(l.lookup->factor, TableFactor(*l.lookup));
      }
      if (l.in_window != l.lookup.has_value()) ADD_FAILURE() << l.date;
      if (l.paid) {
        paid.push_back(fmt::format("{}|{}|{}|{}", l.number, l.date, l.quantity, l.value));
      } else {
        EXPECT_FALSE(l.note.empty()) << l.date;
      }
    }
    std::sort(paid.begin(), paid.end());
    std::vector<std::string> sorted = written;
    std::sort(sorted.begin(), sorted.end());
    EXPECT_EQ(paid, sorted);
    EXPECT_EQ(static_cast<int>(paid.size()), c.paid_lines);
  }

  // E1: the window starts on the start date; a quantity rounds onto its row.
  const host::Explanation& e1 = explained["E1"];
  EXPECT_EQ(e1.window_from, "2026-11-05");
  EXPECT_EQ(e1.window_to, "2026-11-15");
  ASSERT_EQ(e1.lines.size(), 6u);
  EXPECT_THAT(e1.lines[0].note, HasSubstr("outside the window"));
  EXPECT_TRUE(e1.lines[1].paid);
  EXPECT_EQ(e1.lines[1].lookup->to, 2);  // the top of 1..2
  EXPECT_THAT(e1.lines[2].note, HasSubstr("no row of table TA for 0"));
  EXPECT_EQ(e1.lines[3].lookup->quantity, 3);  // 2.6 looked up as 3
  EXPECT_EQ(e1.lines[4].lookup->from, 4);      // the bottom of 4..100
  EXPECT_THAT(e1.lines[5].note, HasSubstr("outside the window"));

  // E2: per date, which code's factor was kept.
  const host::Explanation& e2 = explained["E2"];
  EXPECT_TRUE(e2.composite);
  std::map<std::string, std::string> kept;
  for (const host::ExplainedLine& l : e2.lines)
    if (l.paid) kept[l.date] = l.code;
  EXPECT_EQ(kept, (std::map<std::string, std::string>{
                      {"2026-11-02", "KC"}, {"2026-11-03", "KB"}, {"2026-11-04", "KC"},
                      {"2026-11-06", "KB"}}));
  for (const host::ExplainedLine& l : e2.lines) {
    if (l.date == "2026-11-02" && l.code == "KB") {
      EXPECT_THAT(l.note, HasSubstr("replaced"));
    }
  }

  // E3: reached by both master rows, selected by the first.
  const host::Explanation& e3 = explained["E3"];
  ASSERT_EQ(e3.selection.size(), 2u);
  EXPECT_TRUE(e3.selection[0].selected);
  EXPECT_EQ(e3.selection[0].master, "M1");
  EXPECT_FALSE(e3.selection[1].selected);
  EXPECT_THAT(e3.selection[1].outcome, HasSubstr("reached first by master row M1"));

  // A master row whose concept is missing is named.
  ASSERT_EQ(e3.unread_masters.size(), 1u);
  EXPECT_THAT(e3.unread_masters[0], HasSubstr("M4"));
}

TEST_P(ExplainTest, ABatchInPlaceIsComparedDateByDate) {
  ASSERT_EQ(Run().outcome, host::RunOutcome::kCompleted);
  const std::vector<std::string> before = Novelties();
  // The 10th now pays 20 instead of 30.
  Exec("UPDATE NVDJ SET CANTIDAD = 3 WHERE CODIGO = 'KA' AND FECHA = '2026-11-10'");
  const host::ExplainResult r = Explain("E1");
  ASSERT_EQ(r.run.outcome, host::RunOutcome::kCompleted) << r.run.error;
  const host::Explanation& x = r.explanation;
  EXPECT_TRUE(x.batch_in_place);
  EXPECT_EQ(x.before.records, 3);
  EXPECT_DOUBLE_EQ(x.before.value, 10 + 20 + 30);
  EXPECT_DOUBLE_EQ(x.now.value, 10 + 20 + 20);
  ASSERT_EQ(x.differences.size(), 1u);
  EXPECT_EQ(x.differences[0].date, "2026-11-10");
  EXPECT_DOUBLE_EQ(x.differences[0].now.value - x.differences[0].in_place.value, -10);
  // The batch in place is left as it was.
  EXPECT_EQ(Novelties(), before);
}

TEST_P(ExplainTest, ARecordTheDatabaseRefusesIsNotPaid) {
  RefuseNovelties("NEW.FECHA = '2026-11-08'");
  const host::ExplainResult r = Explain("E1");
  ASSERT_EQ(r.run.outcome, host::RunOutcome::kCompleted) << r.run.error;
  const host::Explanation& x = r.explanation;
  EXPECT_EQ(x.now.records, 2);
  EXPECT_DOUBLE_EQ(x.now.value, 10 + 30);
  EXPECT_DOUBLE_EQ(x.lines_value, 10 + 30);
  ASSERT_EQ(x.lines.size(), 6u);
  EXPECT_FALSE(x.lines[3].paid);
  EXPECT_THAT(x.lines[3].note, HasSubstr("refused by the database"));
  EXPECT_THAT(x.lines[3].note, HasSubstr("refused by test"));
}

// The verb as a person and a program use it: its exit codes, its text,
// its JSON and its page, and the dry run's row in the register.
TEST_P(ExplainTest, TheCommandAnswersEachEmployee) {
  TempDir dir;
  auto explain = [&](const std::string& employee, std::vector<std::string> more = {}) {
    std::vector<std::string> args = {"explain", db_->target()};
    for (const std::string& f : PeriodFlags()) args.push_back(f);
    args.push_back("--employee");
    args.push_back(employee);
    args.insert(args.end(), more.begin(), more.end());
    return RunZorve(args);
  };
  const CliResult paid = explain("E1");
  EXPECT_EQ(paid.code, cli::kExitOk) << paid.err;
  EXPECT_THAT(paid.out, HasSubstr("E1 was selected by master row M1"));
  EXPECT_THAT(paid.out, HasSubstr("Date        Code  Quantity  Looked up  Range"));
  EXPECT_THAT(paid.out, HasSubstr("Records the run writes now: 3, total 60"));

  const CliResult json = explain("E2", {"--json"});
  EXPECT_EQ(json.code, cli::kExitOk) << json.err;
  const nlohmann::json j = nlohmann::json::parse(json.out, nullptr, false);
  ASSERT_FALSE(j.is_discarded()) << json.out;
  EXPECT_EQ(j["status"], "paid");
  EXPECT_EQ(j["concept"]["composite"], true);
  EXPECT_EQ(j["totals"]["records"], 4);
  EXPECT_EQ(j["lines"].size(), 7u);

  const std::string page = dir.File("e4.html");
  const CliResult excluded = explain("E4", {"--html", page});
  EXPECT_EQ(excluded.code, cli::kExitNoRecords) << excluded.err;
  EXPECT_THAT(excluded.out, HasSubstr("E4 was not selected: excluded"));
  struct stat st {};
  ASSERT_EQ(::stat(page.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_THAT(FileText(page), HasSubstr("excluded (EXCLUIDO &quot;X&quot;)"));

  EXPECT_EQ(explain("E5").code, cli::kExitNoRecords);
  const CliResult stranger = explain("E9");
  EXPECT_EQ(stranger.code, cli::kExitNotEmployee);
  EXPECT_THAT(stranger.out, HasSubstr("E9 is not an employee"));
  EXPECT_EQ(explain("").code, cli::kExitUsage);

  // Nothing kept but a dry run's row per explained employee in EMP.
  EXPECT_EQ(Rows("SELECT COUNT(*) FROM NVN"), std::vector<std::string>{"0"});
  EXPECT_EQ(Rows("SELECT COUNT(*) FROM RRU"), std::vector<std::string>{"0"});
  EXPECT_EQ(Rows("SELECT RESULTADO, OPCIONES FROM EJE ORDER BY ID"),
            (std::vector<std::string>{"dry_run|explain --employee E1",
                                      "dry_run|explain --employee E2",
                                      "dry_run|explain --employee E4",
                                      "dry_run|explain --employee E5"}));
}

ZORVE_INSTANTIATE_FOR_ENGINES(ExplainTest);

}  // namespace
}  // namespace zorve::testing
