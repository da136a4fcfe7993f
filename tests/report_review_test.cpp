// Reviewing a month as a payroll reviewer would, on each engine: two
// periods where one employee's value triples, one department's total
// drops and one employee disappears. The report (its JSON and its page)
// shows exactly those and nothing else as standing out; the page fits a
// phone and a desktop window without sideways scrolling or clipped chart
// labels, and prints to A4 without half-empty pages.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fmt/core.h>

#include <algorithm>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "host/cli/exit_codes.h"
#include "host/db/postgres/postgres_secrets.h"
#include "host/io/shell_word.h"
#include "support/cli_runner.h"
#include "support/engines.h"
#include "support/headless_browser.h"
#include "support/temp_dir.h"
#include "support/test_database.h"

namespace zorve::cli {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;
using testing::RunZorve;

// One batch's records: each employee of `departments` (name, employees,
// value of each of their five records) paid Monday to Friday of the
// period's first full week.
struct Department {
  const char* name;
  int employees;
  double value;
};

std::string Records(const std::string& mes, const std::string& monday,
                    const std::vector<Department>& departments, const std::string& skip) {
  std::string sql;
  int number = 0;
  for (const Department& d : departments) {
    for (int e = 1; e <= d.employees; ++e) {
      const std::string code = fmt::format("{}{:02}", d.name, e);
      if (code == skip) continue;
      const double value = code == "A03" && mes == "11" ? d.value * 3 : d.value;
      for (int day = 0; day < 5; ++day) {
        sql += fmt::format(
            "{}('01', 'OBR', {}, '01', '2026', '{}', '01', '{}', 'PRA', 1, 0, {}, "
            "'2026-{}-28', 'U', '{}', 'S', 'M', '', '{}{}', 'CC', 'C', 'S', 'P', 'G')",
            sql.empty() ? "" : ", ", ++number, mes, code, value, mes, d.name,
            monday.substr(0, 8), fmt::format("{:02}", std::stoi(monday.substr(8)) + day));
      }
    }
  }
  return "INSERT INTO NVN (TIPO_NOM, CLASE_NOM, CONSECUTIVO, ENVIO, ANO, MES, PRD, EMPLEADO, "
         "CONCEPTO, CANTIDAD, HORAS, VALOR, FECHA_FIN, UNIDAD, DEPARTAMENTO, SUCURSAL, "
         "FRECUENCIA, OBSERVACION, FECHA, CENTRO_COSTO, CARGO, SECCION, PROYECTO, GRUPO) VALUES " +
         sql;
}

class ReportReviewTest : public ::testing::TestWithParam<host::Engine> {
 protected:
  void SetUp() override {
    db_ = testing::TestDatabase::Create(GetParam());
    ASSERT_TRUE(db_);
    db_->Exec(
        "INSERT INTO CPR (TIPO_NOM, CLASE_NOM, ANO, MES, PRD, DESCRIPCION, FECHA_INICIO, "
        "FECHA_FIN, FRECUENCIA) VALUES ('01', 'OBR', '2026', '10', '01', 'Octubre', "
        "'2026-10-01', '2026-10-31', 'M'), ('01', 'OBR', '2026', '11', '01', 'Noviembre', "
        "'2026-11-01', '2026-11-30', 'M')");
    db_->Exec("INSERT INTO CPT (CODIGO, DESCRIPCION) VALUES ('PRA', 'Prima A')");
    // October: everyone earns 100. November: A03 earns three times as much,
    // department B 40% less, and C30 is not paid.
    db_->Exec(Records("10", "2026-10-05", {{"A", 10, 20}, {"B", 10, 20}, {"C", 30, 20}}, ""));
    db_->Exec(Records("11", "2026-11-02", {{"A", 10, 20}, {"B", 10, 12}, {"C", 30, 20}}, "C30"));
  }

  testing::CliResult Verb(const std::string& verb, std::vector<std::string> extra) {
    std::vector<std::string> args = {verb, db_->target(), "--tipo", "01", "--clase", "OBR",
                                     "--ano", "2026", "--mes", "11", "--prd", "01", "--envio",
                                     "01"};
    args.insert(args.end(), extra.begin(), extra.end());
    return RunZorve(args);
  }

  std::unique_ptr<testing::TestDatabase> db_;
  testing::TempDir dir_;
};
ZORVE_INSTANTIATE_FOR_ENGINES(ReportReviewTest);

TEST_P(ReportReviewTest, ReportShowsExactlyWhatChangedAndStandsOut) {
  const testing::CliResult r = Verb("report", {"--json"});
  ASSERT_EQ(r.code, kExitOk) << r.err;
  const nlohmann::json j = nlohmann::json::parse(r.out);
  ASSERT_FALSE(j["comparison"].is_null()) << j["compare_note"];
  EXPECT_EQ(j["comparison"]["batch"]["mes"], "10");
  EXPECT_EQ(j["comparison"]["batch"]["envio"], "01");
  EXPECT_THAT(std::string(j["compare_note"]), HasSubstr("2026-10 period 01, batch 01"));

  // The totals before and after, per department.
  std::vector<std::string> departments;
  for (const auto& d : j["comparison"]["departments"])
    departments.push_back(fmt::format("{} {} {}", std::string(d["key"]), d["before"].get<double>(),
                                      d["after"].get<double>()));
  EXPECT_THAT(departments, ElementsAre("A 1000 1200", "B 1000 600", "C 3000 2900"));
  const nlohmann::json& employees = j["comparison"]["employees"];
  EXPECT_EQ(employees["changed"], 11);
  EXPECT_EQ(employees["unchanged"], 38);
  EXPECT_EQ(employees["appeared"], 0);
  ASSERT_EQ(employees["disappear"].size(), 1u);
  EXPECT_EQ(employees["disappear"][0]["employee"], "C30");
  EXPECT_EQ(employees["disappear"][0]["before"], 100);
  EXPECT_EQ(employees["largest_changes"][0]["employee"], "A03");
  EXPECT_EQ(employees["largest_changes"][0]["change"], 200);

  // What stands out: A03 alone, by every rule that sees it, and B's total.
  const nlohmann::json& outliers = j["outliers"];
  ASSERT_EQ(outliers["employees"].size(), 1u) << outliers.dump(1);
  const nlohmann::json& a03 = outliers["employees"][0];
  EXPECT_EQ(a03["employee"], "A03");
  EXPECT_EQ(a03["value"], 300);
  EXPECT_EQ(a03["before"], 100);
  std::vector<std::string> rules;
  for (const auto& why : a03["reasons"]) rules.push_back(why["rule"]);
  EXPECT_THAT(rules, ::testing::UnorderedElementsAre("value in department", "value in concept",
                                                     "change in department"));
  EXPECT_THAT(std::string(a03["explain"]),
              HasSubstr("zorve explain " + host::ShellWord(host::TargetWithoutPassword(db_->target())) +
                        " --tipo 01 --clase OBR --ano 2026 --mes 11 --prd 01 --envio 01 "
                        "--employee A03"));
  EXPECT_TRUE(a03["cause"].is_null());
  EXPECT_EQ(outliers["unexplained_count"], 1);
  EXPECT_TRUE(outliers["causes"].empty());
  ASSERT_EQ(outliers["moved"].size(), 1u) << outliers.dump(1);
  EXPECT_EQ(outliers["moved"][0]["kind"], "department");
  EXPECT_EQ(outliers["moved"][0]["key"], "B");
  EXPECT_DOUBLE_EQ(outliers["moved"][0]["share"].get<double>(), -0.4);

  // --changed-only: every employee that changed, appeared or disappeared,
  // in code order, and no other; the rest of the document as without it.
  const nlohmann::json only = nlohmann::json::parse(Verb("report", {"--json", "--changed-only"}).out);
  std::vector<std::string> changes;
  for (const auto& e : only["comparison"]["employees"]["changes"])
    changes.push_back(std::string(e["employee"]) + " " + std::string(e["status"]));
  ASSERT_EQ(changes.size(), 12u);
  EXPECT_EQ(changes.front(), "A03 changed");
  EXPECT_EQ(changes[1], "B01 changed");
  EXPECT_EQ(changes.back(), "C30 disappeared");
  EXPECT_FALSE(j["comparison"]["employees"].contains("changes"));
  EXPECT_EQ(only["outliers"], j["outliers"]);
  EXPECT_EQ(Verb("report", {"--html", dir_.File("r.html"), "--changed-only"}).code, kExitUsage);

  // Named explicitly, the same batch; a period without records, none.
  const nlohmann::json named =
      nlohmann::json::parse(Verb("report", {"--json", "--compare-to", "2026-10-01/01"}).out);
  EXPECT_EQ(named["comparison"], j["comparison"]);
  EXPECT_EQ(named["outliers"], j["outliers"]);
  const nlohmann::json none =
      nlohmann::json::parse(Verb("report", {"--json", "--compare-to", "2026-09-01"}).out);
  EXPECT_TRUE(none["comparison"].is_null());
  EXPECT_THAT(std::string(none["compare_note"]), HasSubstr("no records"));
  // Without a comparison only the value rules remain: A03 still stands out.
  ASSERT_EQ(none["outliers"]["employees"].size(), 1u);
  EXPECT_TRUE(none["outliers"]["moved"].empty());
  // October has no period before it.
  std::vector<std::string> october = {"report", db_->target(), "--tipo", "01", "--clase", "OBR",
                                      "--ano", "2026", "--mes", "10", "--prd", "01", "--envio",
                                      "01", "--json"};
  const nlohmann::json first = nlohmann::json::parse(RunZorve(october).out);
  EXPECT_TRUE(first["comparison"].is_null());
  EXPECT_TRUE(first["outliers"]["employees"].empty()) << first["outliers"].dump(1);

  for (const char* bad : {"2026-10", "2026-10-01/", "10/01", "2026-10-01/01/2", "2026-13x-01",
                          "2026-11-01", "2026-11-01/01", "latest"}) {
    const testing::CliResult refused = Verb("report", {"--json", "--compare-to", bad});
    EXPECT_EQ(refused.code, kExitUsage) << bad;
    EXPECT_THAT(refused.err, HasSubstr("--compare-to")) << bad;
  }
}

TEST_P(ReportReviewTest, NoveltiesCompareGroupsWithThePreviousPeriod) {
  const testing::CliResult text = Verb("novelties", {"--compare-to", "previous", "--by",
                                                     "department"});
  ASSERT_EQ(text.code, kExitOk) << text.err;
  EXPECT_THAT(text.out, HasSubstr("batch 01: compared with 01/OBR 2026-10 period 01, batch 01"));
  EXPECT_THAT(text.out, HasSubstr("\nB            1\u202F000    600    -400  -40.0%  changed\n"));
  const nlohmann::json j =
      nlohmann::json::parse(Verb("novelties", {"--compare-to", "previous", "--json"}).out);
  EXPECT_EQ(j["by"], "employee");
  EXPECT_EQ(j["compared_with"]["mes"], "10");
  std::vector<std::string> changed;
  for (const auto& g : j["groups"]) {
    if (g["status"] != "unchanged")
      changed.push_back(std::string(g["key"]) + " " + std::string(g["status"]));
  }
  EXPECT_EQ(changed.size(), 12u);
  EXPECT_EQ(changed.front(), "A03 changed");
  EXPECT_EQ(changed.back(), "C30 disappeared");
  // --changed-only: the same employees and nothing else, the totals still
  // those of all; in the table one line each between its head and total.
  const nlohmann::json only = nlohmann::json::parse(
      Verb("novelties", {"--compare-to", "previous", "--json", "--changed-only"}).out);
  EXPECT_EQ(only["changed_only"], true);
  std::vector<std::string> listed;
  for (const auto& g : only["groups"])
    listed.push_back(std::string(g["key"]) + " " + std::string(g["status"]));
  EXPECT_EQ(listed, changed);
  EXPECT_EQ(only["total_before"], j["total_before"]);
  EXPECT_EQ(only["total_after"], j["total_after"]);
  const testing::CliResult short_text =
      Verb("novelties", {"--compare-to", "previous", "--changed-only"});
  ASSERT_EQ(short_text.code, kExitOk) << short_text.err;
  EXPECT_THAT(short_text.out, HasSubstr("(only what changed)"));
  EXPECT_THAT(short_text.out, HasSubstr("\nA03 "));
  EXPECT_THAT(short_text.out, Not(HasSubstr("\nA01 ")));
  EXPECT_EQ(std::count(short_text.out.begin(), short_text.out.end(), '\n'), 1 + 1 + 12 + 1 + 1);
  EXPECT_THAT(short_text.out, HasSubstr("11 changed, 38 unchanged, 0 appeared, 1 disappeared"));
  EXPECT_EQ(Verb("novelties", {"--changed-only"}).code, kExitUsage);
  // An employee's records need not follow each other: each employee's
  // total is still the database's.
  db_->Exec(
      "INSERT INTO NVN SELECT TIPO_NOM, CLASE_NOM, 9999, ENVIO, ANO, MES, PRD, EMPLEADO, "
      "'PRB', CANTIDAD, HORAS, 7, FECHA_FIN, UNIDAD, DEPARTAMENTO, SUCURSAL, FRECUENCIA, "
      "OBSERVACION, FECHA, CENTRO_COSTO, CARGO, SECCION, PROYECTO, GRUPO FROM NVN WHERE MES = "
      "'11' AND CONSECUTIVO = 1");
  std::vector<std::string> totals;
  const nlohmann::json again =
      nlohmann::json::parse(Verb("novelties", {"--compare-to", "previous", "--json"}).out);
  for (const auto& g : again["groups"]) {
    if (g["status"] != "disappeared")
      totals.push_back(std::string(g["key"]) + "|" + testing::ValueText(g["after"].get<double>()));
  }
  EXPECT_EQ(totals, testing::QueryRows(db_->db(),
                                       "SELECT EMPLEADO, SUM(VALOR) FROM NVN WHERE MES = '11' "
                                       "GROUP BY EMPLEADO ORDER BY EMPLEADO"));
  EXPECT_EQ(totals.front(), "A01|107");
  EXPECT_EQ(Verb("novelties", {"--compare-to", "previous", "--by", "day"}).code, kExitUsage);
  EXPECT_EQ(Verb("novelties", {"--compare-to", "none"}).code, kExitUsage);
}

// Employees paid on a day their department hardly ever works, or outside
// the period, in several departments at once: each stands out with its
// dates (the days are read together, each record told by its day).
TEST_P(ReportReviewTest, EmployeesPaidOnRareDaysStandOutWithTheirDates) {
  auto extra = [](int number, const char* employee, const char* department, const char* date) {
    return fmt::format(
        "INSERT INTO NVN (TIPO_NOM, CLASE_NOM, CONSECUTIVO, ENVIO, ANO, MES, PRD, EMPLEADO, "
        "CONCEPTO, CANTIDAD, HORAS, VALOR, FECHA_FIN, UNIDAD, DEPARTAMENTO, SUCURSAL, "
        "FRECUENCIA, OBSERVACION, FECHA, CENTRO_COSTO, CARGO, SECCION, PROYECTO, GRUPO) VALUES "
        "('01', 'OBR', {}, '01', '2026', '11', '01', '{}', 'PRA', 1, 0, 0, '2026-11-28', 'U', "
        "'{}', 'S', 'M', '', '{}', 'CC', 'C', 'S', 'P', 'G')",
        number, employee, department, date);
  };
  db_->Exec(extra(1001, "A02", "A", "2026-11-07"));  // a Saturday
  db_->Exec(extra(1002, "B05", "B", "2026-11-08"));  // a Sunday
  db_->Exec(extra(1003, "C07", "C", "2026-12-01"));  // after the period
  db_->Exec(extra(1004, "C08", "C", "2026-12-01"));
  const testing::CliResult r = Verb("report", {"--json"});
  ASSERT_EQ(r.code, kExitOk) << r.err;
  const nlohmann::json j = nlohmann::json::parse(r.out);
  std::vector<std::string> rare;
  for (const auto& e : j["outliers"]["employees"]) {
    for (const auto& why : e["reasons"]) {
      if (why["rule"] != "day outside pattern") continue;
      std::string dates;
      for (const auto& d : why["dates"]) dates += " " + std::string(d);
      rare.push_back(fmt::format("{} {} {}{}", std::string(e["employee"]),
                                 std::string(why["group"]), why["figure"].get<double>(), dates));
    }
  }
  std::sort(rare.begin(), rare.end());
  EXPECT_THAT(rare, ElementsAre("A02 A 1 2026-11-07", "B05 B 1 2026-11-08", "C07 C 1 2026-12-01",
                                "C08 C 1 2026-12-01"));
}

// The page at a phone's width and a desktop's: nothing wider than the
// window, no chart text past its chart; printed, as many A4 pages as its
// content fills.
TEST_P(ReportReviewTest, PageFitsPhoneAndDesktopAndPrintsToA4) {
  const std::string chromium = testing::FindChromium();
  if (chromium.empty()) {
    if (testing::BrowserRequired()) FAIL() << "chromium is not installed";
    GTEST_SKIP() << "chromium is not installed (scripts/install-deps.sh installs it)";
  }
  const std::string page = dir_.File("report.html");
  ASSERT_EQ(Verb("report", {"--html", page}).code, kExitOk);
  for (int width : {390, 1280}) {
    SCOPED_TRACE(width);
    std::string why;
    testing::PageLayout layout;
    ASSERT_TRUE(testing::MeasureLayout(chromium, page, width, layout, why)) << why;
    EXPECT_EQ(layout.viewport, width);
    EXPECT_LE(layout.scroll, width);
    EXPECT_THAT(layout.wide, ::testing::IsEmpty());
    EXPECT_THAT(layout.clipped, ::testing::IsEmpty());
    EXPECT_GT(layout.chart_texts, 20);
  }
  // On A4 (210 mm less 24 mm of margins: 703 pixels wide; 297 mm less 29:
  // 1013 high) the page takes as many pages as its height fills.
  std::string pdf, why;
  testing::PageLayout paper;
  ASSERT_TRUE(testing::MeasureLayout(chromium, page, 703, paper, why, true)) << why;
  const int pages = (paper.height + 1012) / 1013;
  EXPECT_EQ(testing::PrintedPages(chromium, page, pdf, why), pages) << why << " " << paper.height;
}

}  // namespace
}  // namespace zorve::cli
