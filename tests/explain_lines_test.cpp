// Each line of an explanation is true on its own: for small plants that
// each show one way a line could be misstated, on both engines, the
// explanation of a watched dry run is checked against the records a real
// run of the same batch then writes (every record is exactly one paid or
// refused line, with its number), and each unpaid line carries its own
// reason.
#include <fmt/core.h>

#include <algorithm>
#include <map>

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

using host::LineOutcome;
using ::testing::HasSubstr;
using ::testing::Not;

void PlainEntry() { Generate(); }

class ExplainLinesTest : public GenerationTest {
 protected:
  // The whole dry run's explanation, which the focused one equals.
  host::Explanation Explain(const std::string& code) {
    const host::ExplainResult result = ExplainBothWays(session(), &PlainEntry, code);
    EXPECT_TRUE(result.ran);
    EXPECT_EQ(result.run.outcome, host::RunOutcome::kCompleted) << result.run.error;
    return result.explanation;
  }

  // Runs the batch for real and checks the explanation against what it
  // wrote: the paid lines are the employee's records, number for number.
  void ExpectTheRecordsOfARealRun(const host::Explanation& x) {
    ASSERT_EQ(Run().outcome, host::RunOutcome::kCompleted);
    std::vector<std::string> written =
        Rows("SELECT CONSECUTIVO, CONCEPTO, FECHA, CANTIDAD, VALOR FROM NVN WHERE EMPLEADO = '" +
             x.employee + "' ORDER BY CONSECUTIVO");
    std::vector<std::string> paid;
    for (const host::ExplainedLine& l : x.lines) {
      if (l.paid)
        paid.push_back(fmt::format("{}|{}|{}|{}|{}", l.number, x.concept_code, l.date, l.quantity,
                                   l.value));
      else
        EXPECT_FALSE(l.note.empty()) << l.date << " " << l.code;
    }
    std::sort(paid.begin(), paid.end());
    std::sort(written.begin(), written.end());
    EXPECT_EQ(paid, written);
    EXPECT_EQ(x.now.records, static_cast<std::int64_t>(written.size()));
    EXPECT_TRUE(x.mismatch.empty()) << x.mismatch;
  }

  std::vector<std::string> Names(const std::vector<host::UsedSetting>& v) {
    std::vector<std::string> out;
    for (const host::UsedSetting& s : v) out.push_back(s.label);
    return out;
  }

  const host::ExplainedLine* LineOf(const host::Explanation& x, const std::string& code,
                                    const std::string& date, double quantity) {
    for (const host::ExplainedLine& l : x.lines)
      if (l.code == code && l.date == date && l.quantity == quantity) return &l;
    ADD_FAILURE() << "no line " << code << " " << date << " " << quantity;
    return nullptr;
  }

  CliResult ExplainCommand(const std::string& employee, std::vector<std::string> more = {}) {
    std::vector<std::string> args = {"explain", db_->target()};
    for (const std::string& f : PeriodFlags()) args.push_back(f);
    args.push_back("--employee");
    args.push_back(employee);
    args.insert(args.end(), more.begin(), more.end());
    return RunZorve(args);
  }
};

// The last employee of the run is simple while the first one's concept is
// composite: what the host reads after the run (the facts of its report,
// every concept's variables) is not credited to the last employee.
TEST_P(ExplainLinesTest, TheLastEmployeeIsCreditedWithNothingAfterTheRun) {
  Exec("INSERT INTO MADJ (CODIGO, DESCRIPCION, AGRUPACION, DATO, CONCEPTO) VALUES"
       " ('M01', '', 'DEP', '10', 'C01'), ('M02', '', 'DEP', '20', 'B01')");
  Exec("INSERT INTO CPT (CODIGO, DESCRIPCION) VALUES ('C01', 'Compuesta'), ('B01', 'Simple')");
  for (const auto& [name, value] : std::map<std::string, std::string>{
           {"Dtj:TipoTabla", "C"}, {"Dtj:Porc", "10000"}, {"Dtj:CodigoNVDJ1", "K1"},
           {"Dtj:CodigoNVDJ2", "K2"}, {"Dtj:Tabla1", "T1"}, {"Dtj:Tabla2", "T1"}})
    SetVariable("C01", name, value);
  SetVariable("B01", "Dtj:Tabla", "T1");
  SetVariable("B01", "Dtj:TipoTabla", "S");
  SetVariable("B01", "Dtj:Porc", "10000");
  SetVariable("B01", "Dtj:CodigoNVDJ", "K3");
  Exec("INSERT INTO TIM (TABLA, DESDE, HASTA, FACTOR) VALUES ('T1', 1, 5, 8)");
  AddEmployee("E1", "", "DEP", "10");
  AddEmployee("E2", "", "DEP", "20");
  AddProduction("K1", "2026-11-10", "2");
  AddProduction("K3", "2026-11-11", "2");

  const host::Explanation x = Explain("E2");
  EXPECT_FALSE(x.composite);
  EXPECT_EQ(Names(x.variables), (std::vector<std::string>{"Dtj:Tabla", "Dtj:TipoTabla", "Dtj:Porc",
                                                          "Dtj:CodigoNVDJ"}));
  for (const host::UsedSetting& s : x.settings) EXPECT_THAT(s.value, Not(HasSubstr("composite")));
  ASSERT_EQ(x.lines.size(), 1u);
  EXPECT_EQ(x.lines[0].code, "K3");
  EXPECT_EQ(x.lines[0].date, "2026-11-11");
  EXPECT_EQ(x.lines[0].outcome, LineOutcome::kPaid);
  for (const std::string& line : x.trace) EXPECT_THAT(line, Not(HasSubstr("K1")));
  ExpectTheRecordsOfARealRun(x);
}

// A composite date whose first entry pays nothing (K1's quantity has no
// row of T1) and whose second-code rows pay only on a later quantity: the
// entry is replaced by the row that pays, the other second-code row (factor
// 0, not greater) is not kept, and the date's record is given to the row
// it was written from, as the library merges them.
TEST_P(ExplainLinesTest, ACompositeDateIsMergedEntryByEntry) {
  Exec("INSERT INTO MADJ (CODIGO, DESCRIPCION, AGRUPACION, DATO, CONCEPTO) VALUES"
       " ('M01', '', 'G', 'D1', 'C01')");
  Exec("INSERT INTO CPT (CODIGO, DESCRIPCION) VALUES ('C01', 'Compuesta')");
  for (const auto& [name, value] : std::map<std::string, std::string>{
           {"Dtj:TipoTabla", "c "}, {"Dtj:Porc", "10000"}, {"Dtj:CodigoNVDJ1", "K1"},
           {"Dtj:CodigoNVDJ2", "K2"}, {"Dtj:Tabla1", "T1"}, {"Dtj:Tabla2", "T2"}})
    SetVariable("C01", name, value);
  Exec("INSERT INTO TIM (TABLA, DESDE, HASTA, FACTOR) VALUES ('T1', 1, 5, 8),"
       " ('T2', 2, 2, 0), ('T2', 3, 3, 6)");
  AddEmployee("E1");
  AddProduction("K1", "2026-11-04", "9");  // no row of T1: factor 0
  AddProduction("K2", "2026-11-04", "2");  // factor 0: not greater than 0
  AddProduction("K2", "2026-11-04", "3");  // factor 6: replaces
  AddProduction("K1", "2026-11-05", "2");  // factor 8
  AddProduction("K2", "2026-11-05", "2");  // factor 0: not kept
  AddProduction("K2", "2026-11-07", "3");  // a date only the second code has

  const host::Explanation x = Explain("E1");
  EXPECT_TRUE(x.composite);
  ASSERT_EQ(x.lines.size(), 6u);
  const struct {
    const char* code;
    const char* date;
    double quantity;
    LineOutcome outcome;
    double number;  // 0: none
  } expected[] = {
      {"K1", "2026-11-04", 9, LineOutcome::kReplaced, 0},
      {"K2", "2026-11-04", 2, LineOutcome::kNotKept, 0},
      {"K2", "2026-11-04", 3, LineOutcome::kPaid, 1},
      {"K1", "2026-11-05", 2, LineOutcome::kPaid, 2},
      {"K2", "2026-11-05", 2, LineOutcome::kNotKept, 0},
      {"K2", "2026-11-07", 3, LineOutcome::kPaid, 3},
  };
  for (const auto& e : expected) {
    SCOPED_TRACE(fmt::format("{} {} {}", e.code, e.date, e.quantity));
    const host::ExplainedLine* l = LineOf(x, e.code, e.date, e.quantity);
    if (l == nullptr) continue;
    EXPECT_EQ(l->outcome, e.outcome) << l->note;
    if (e.number != 0) {
      EXPECT_EQ(l->number, e.number);
    }
  }
  EXPECT_THAT(LineOf(x, "K1", "2026-11-04", 9)->note, HasSubstr("replaced by the K2 row of quantity 3"));
  EXPECT_THAT(LineOf(x, "K2", "2026-11-05", 2)->note, HasSubstr("below the 8 of the K1 row"));
  ExpectTheRecordsOfARealRun(x);
}

// The database refuses every record of the employee (an operator's
// trigger): the answer and each line say so, not that no factor pays.
TEST_P(ExplainLinesTest, EveryRecordRefusedIsToldAsARefusal) {
  Exec("INSERT INTO MADJ (CODIGO, DESCRIPCION, AGRUPACION, DATO, CONCEPTO) VALUES"
       " ('M1', '', 'G', 'D1', 'PRA')");
  AddEmployee("E1");
  AddEmployee("E2");
  AddProduction("KA", "2026-11-03", "2");
  AddProduction("KA", "2026-11-04", "0");
  AddProduction("KA", "2026-11-05", "4");
  RefuseNovelties("NEW.EMPLEADO = 'E1'");

  const host::Explanation x = Explain("E1");
  EXPECT_EQ(x.status, host::ExplainStatus::kNothingPaid);
  EXPECT_THAT(x.answer, HasSubstr("the database refused all 2 of its records ("));
  EXPECT_THAT(x.answer, HasSubstr("refused by test)"));
  EXPECT_EQ(x.refused, 2);
  ASSERT_EQ(x.lines.size(), 3u);
  EXPECT_EQ(x.lines[0].outcome, LineOutcome::kRefused);
  EXPECT_THAT(x.lines[0].note, HasSubstr("record 1 refused by the database ("));
  EXPECT_EQ(x.lines[1].outcome, LineOutcome::kNoFactor);
  EXPECT_EQ(x.lines[2].outcome, LineOutcome::kRefused);
  EXPECT_EQ(x.lines[2].number, 2);
  ExpectTheRecordsOfARealRun(x);
  // E2's numbers follow the refused ones, which used theirs up.
  EXPECT_EQ(Rows("SELECT CONSECUTIVO FROM NVN WHERE EMPLEADO = 'E2' ORDER BY CONSECUTIVO"),
            (std::vector<std::string>{"3", "4"}));
}

// A table name longer than a text field: the run looks up its first 20
// characters (which no amount table can be named: TIM's names are
// shorter), and the explanation shows those, with the whole text beside.
TEST_P(ExplainLinesTest, ALongTableNameIsShownAsTheRunUsedIt) {
  Exec("INSERT INTO MADJ (CODIGO, DESCRIPCION, AGRUPACION, DATO, CONCEPTO) VALUES"
       " ('M1', '', 'G', 'D1', 'PRA')");
  SetVariable("PRA", "Dtj:Tabla", "TABLA_DE_PRODUCCION_LARGA");
  AddEmployee("E1");
  AddProduction("KA", "2026-11-03", "2");

  const host::Explanation x = Explain("E1");
  ASSERT_FALSE(x.settings.empty());
  EXPECT_EQ(x.settings[0].value, "TABLA_DE_PRODUCCION_");
  EXPECT_EQ(x.settings[0].defined, "TABLA_DE_PRODUCCION_LARGA");
  ASSERT_EQ(x.lines.size(), 1u);
  ASSERT_TRUE(x.lines[0].lookup.has_value());
  EXPECT_EQ(x.lines[0].lookup->table, "TABLA_DE_PRODUCCION_");
  EXPECT_EQ(x.lines[0].outcome, LineOutcome::kNoFactor);
  EXPECT_THAT(x.lines[0].note, HasSubstr("no row of table TABLA_DE_PRODUCCION_ for 2"));

  const CliResult text = ExplainCommand("E1");
  EXPECT_EQ(text.code, cli::kExitNoRecords) << text.err;
  EXPECT_THAT(text.out, HasSubstr("TABLA_DE_PRODUCCION_ (the first 20 characters of "
                                  "\"TABLA_DE_PRODUCCION_LARGA\")"));
  const nlohmann::json j = nlohmann::json::parse(ExplainCommand("E1", {"--json"}).out, nullptr, false);
  ASSERT_FALSE(j.is_discarded());
  EXPECT_EQ(j["concept"]["variables"][0]["value"], "TABLA_DE_PRODUCCION_");
  EXPECT_EQ(j["concept"]["variables"][0]["defined"], "TABLA_DE_PRODUCCION_LARGA");
  ExpectTheRecordsOfARealRun(x);
}

// The rows of the month before the period are one line with their count
// and dates; --all-rows lists each of them; the JSON carries the same.
TEST_P(ExplainLinesTest, RowsOfTheMonthBeforeAreFoldedIntoOneLine) {
  Exec("INSERT INTO MADJ (CODIGO, DESCRIPCION, AGRUPACION, DATO, CONCEPTO) VALUES"
       " ('M1', '', 'G', 'D1', 'PRA')");
  AddEmployee("E1");
  for (int day = 1; day <= 25; ++day) AddProduction("KA", fmt::format("2026-10-{:02}", day), "2");
  AddProduction("KA", "2026-11-02", "3");

  const host::Explanation x = Explain("E1");
  EXPECT_EQ(x.outside.count, 25u);
  EXPECT_EQ(x.outside.first, "2026-10-01");
  EXPECT_EQ(x.outside.last, "2026-10-25");

  const CliResult folded = ExplainCommand("E1");
  EXPECT_EQ(folded.code, cli::kExitOk) << folded.err;
  EXPECT_THAT(folded.out,
              HasSubstr("outside the window, not paid: dated 2026-10-01 to 2026-10-25 (25 dates)"));
  EXPECT_THAT(folded.out, Not(HasSubstr("2026-10-02 ")));
  const CliResult all = ExplainCommand("E1", {"--all-rows"});
  EXPECT_THAT(all.out, HasSubstr("2026-10-02 "));
  const nlohmann::json j = nlohmann::json::parse(ExplainCommand("E1", {"--json"}).out, nullptr, false);
  ASSERT_FALSE(j.is_discarded());
  EXPECT_EQ(j["lines"].size(), 1u);
  EXPECT_EQ(j["outside_window"]["count"], 25);
  const nlohmann::json every =
      nlohmann::json::parse(ExplainCommand("E1", {"--json", "--all-rows"}).out, nullptr, false);
  EXPECT_EQ(every["lines"].size(), 26u);
  TempDir dir;
  const std::string page = dir.File("e1.html");
  EXPECT_EQ(ExplainCommand("E1", {"--html", page}).code, cli::kExitOk);
  EXPECT_THAT(FileText(page),
              HasSubstr("outside the window, not paid: dated 2026-10-01 to 2026-10-25 (25 dates)"));
  ExpectTheRecordsOfARealRun(x);
}

// A batch written from other inputs than the ones now: said first, before
// the lines, with the difference per date, in text, JSON and HTML.
TEST_P(ExplainLinesTest, ABatchWrittenFromOtherInputsIsSaidFirst) {
  Exec("INSERT INTO MADJ (CODIGO, DESCRIPCION, AGRUPACION, DATO, CONCEPTO) VALUES"
       " ('M1', '', 'G', 'D1', 'PRA')");
  AddEmployee("E1");
  AddProduction("KA", "2026-11-03", "2");
  AddProduction("KA", "2026-11-04", "4");
  ASSERT_EQ(Run().outcome, host::RunOutcome::kCompleted);
  Exec("UPDATE NVDJ SET CANTIDAD = 3 WHERE FECHA = '2026-11-04'");

  const CliResult text = ExplainCommand("E1");
  EXPECT_EQ(text.code, cli::kExitOk) << text.err;
  const std::size_t said = text.out.find("The batch in place was written from other inputs");
  ASSERT_NE(said, std::string::npos) << text.out;
  EXPECT_LT(said, text.out.find("Production rows"));
  EXPECT_THAT(text.out, HasSubstr("2026-11-04"));
  const nlohmann::json j = nlohmann::json::parse(ExplainCommand("E1", {"--json"}).out, nullptr, false);
  ASSERT_FALSE(j.is_discarded());
  EXPECT_EQ(j["changed"], true);
  ASSERT_EQ(j["differences"].size(), 1u);
  EXPECT_EQ(j["differences"][0]["difference"], -10);
  TempDir dir;
  const std::string page = dir.File("e1.html");
  EXPECT_EQ(ExplainCommand("E1", {"--html", page}).code, cli::kExitOk);
  const std::string html = FileText(page);
  EXPECT_LT(html.find("id=\"changed\""), html.find("id=\"lines\""));
}

ZORVE_INSTANTIATE_FOR_ENGINES(ExplainLinesTest);

}  // namespace
}  // namespace zorve::testing
