// zorve demo on each engine, and a generation on the demo database: the
// records its data implies, employee by employee; then the batch as
// `zorve novelties` lists it.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <memory>
#include <string>
#include <vector>

#include "host/cli/exit_codes.h"
#include "host/report/number_grouping.h"
#include "support/cli_runner.h"
#include "support/demo_target.h"
#include "support/engines.h"
#include "support/temp_dir.h"
#include "support/test_database.h"

namespace zorve::cli {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using testing::QueryText;
using testing::RunZorve;

const std::vector<std::string> kPeriod = testing::PeriodFlags();

std::vector<std::string> Verb(const std::string& verb, const std::string& db,
                              const std::vector<std::string>& more = {}) {
  std::vector<std::string> args = {verb, db};
  args.insert(args.end(), more.begin(), more.end());
  return args;
}

// The count and total value of the records one employee earns from `from`
// on under each concept, computed from the demo's production and tables:
// PRO pays the units' factor whole; PRC half the larger of the units' and
// the quality's factors (quality looked up rounded, halves up).
std::string Expected(const std::string& concept_code, const std::string& from,
                     const char* what) {
  const std::string units =
      "CASE WHEN U.CANTIDAD >= 1200 THEN 6000 WHEN U.CANTIDAD >= 1000 THEN 4000 "
      "WHEN U.CANTIDAD >= 800 THEN 2500 ELSE 0 END";
  const std::string quality =
      "CASE WHEN Q.CANTIDAD >= 99.5 THEN 7000 WHEN Q.CANTIDAD >= 97.5 THEN 5000 "
      "WHEN Q.CANTIDAD >= 94.5 THEN 3000 ELSE 0 END";
  const std::string value =
      concept_code == "PRO"
          ? units + " * 1.0"
          : "CASE WHEN " + units + " > " + quality + " THEN " + units + " ELSE " +
                quality + " END * 0.5";
  return std::string("SELECT ") + what + " FROM (SELECT " + value +
         " AS V FROM NVDJ U JOIN NVDJ Q ON Q.INDICE = U.INDICE AND Q.FECHA = "
         "U.FECHA AND Q.CODIGO = 'CALIDAD' WHERE U.INDICE = 'L1-ENVASADO' AND "
         "U.CODIGO = 'UNIDADES' AND U.FECHA >= '" + from + "') AS D WHERE V > 0";
}

class CliDemoTest : public ::testing::TestWithParam<host::Engine> {
 protected:
  void SetUp() override { target_ = demo_.target(); }
  host::Connection& db() { return demo_.db(); }

  testing::DemoTarget demo_{GetParam()};
  std::string target_;
};
ZORVE_INSTANTIATE_FOR_ENGINES(CliDemoTest);

TEST_P(CliDemoTest, GenerationGivesTheRecordsTheDemoImplies) {
  // The run command it prints names the database without the password a
  // URI may carry (the test server does not ask for one).
  const bool pg = GetParam() == host::Engine::kPostgres;
  const testing::CliResult demo =
      RunZorve({"demo", pg ? target_ + "&password=s3cr3t-pw" : target_});
  ASSERT_EQ(demo.code, kExitOk) << demo.err;
  EXPECT_THAT(demo.out, HasSubstr("EMP          40  employees: 5 started on 2026-11-16, "
                                  "4 excluded, 2 of class EMP, 2 in both shifts"));
  const std::string shown = pg ? "'" + target_ + "'" : target_;
  EXPECT_THAT(demo.out, HasSubstr(" run " + shown + " --tipo 01 --clase OBR --ano 2026 "
                                  "--mes 11 --prd 01 --envio 01\n"));
  EXPECT_THAT(demo.out + demo.err, Not(HasSubstr("s3cr3t-pw")));

  const testing::CliResult run = RunZorve(Verb("run", target_, kPeriod));
  ASSERT_EQ(run.code, kExitOk) << run.out << run.err;

  struct Case {
    const char* employee;
    const char* concept_code;  // empty: no record at all
    const char* from;          // first day paid
  };
  const Case cases[] = {
      {"E000001", "PRO", "2026-11-01"},  // shift A
      {"E000002", "PRC", "2026-11-01"},  // shift B
      {"E000007", "PRO", "2026-11-16"},  // started mid-period
      {"E000014", "PRC", "2026-11-16"},
      {"E000004", "PRO", "2026-11-01"},  // both shifts: paid once, by M01
      {"E000024", "PRO", "2026-11-01"},
      {"E000010", "", ""},               // excluded
      {"E000040", "", ""},
      {"E000015", "", ""},               // of class EMP
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.employee);
    const std::string mine = std::string(" FROM NVN WHERE EMPLEADO = '") + c.employee + "'";
    if (*c.concept_code == '\0') {
      EXPECT_EQ(QueryText(db(), "SELECT COUNT(*)" + mine), "0");
      continue;
    }
    EXPECT_EQ(QueryText(db(), "SELECT COUNT(*)" + mine + " AND CONCEPTO <> '" +
                                  c.concept_code + "'"),
              "0");
    const std::string count = QueryText(db(), "SELECT COUNT(*)" + mine);
    EXPECT_NE(count, "0");
    EXPECT_EQ(count, QueryText(db(), Expected(c.concept_code, c.from, "COUNT(*)")));
    EXPECT_EQ(QueryText(db(), "SELECT SUM(VALOR)" + mine),
              QueryText(db(), Expected(c.concept_code, c.from, "SUM(V)")));
    EXPECT_EQ(QueryText(db(), "SELECT MIN(FECHA)" + mine + " AND FECHA < '" + c.from + "'"),
              "NULL");
  }
  // 40 employees, less 4 excluded and 2 of another class (30 is both).
  EXPECT_EQ(QueryText(db(), "SELECT COUNT(DISTINCT EMPLEADO) FROM NVN"), "35");
}

TEST_P(CliDemoTest, NoveltiesListTheBatch) {
  ASSERT_EQ(RunZorve({"demo", target_, "--employees", "3", "--seed", "7"}).code, kExitOk);
  ASSERT_EQ(RunZorve(Verb("run", target_, kPeriod)).code, kExitOk);
  const std::string count = QueryText(db(), "SELECT COUNT(*) FROM NVN");
  const std::string total = QueryText(db(), "SELECT SUM(VALOR) FROM NVN");

  const testing::CliResult table = RunZorve(Verb("novelties", target_, kPeriod));
  EXPECT_EQ(table.code, kExitOk) << table.err;
  // The batch's fingerprint and the run that wrote it come first, then the
  // table.
  EXPECT_THAT(table.out, ::testing::MatchesRegex("Fingerprint [0-9a-f]{12} of the records "
                                                 "written by run 1 .*"));
  EXPECT_THAT(table.out, HasSubstr(")\nNo.  Employee  Concept  Date"));
  EXPECT_THAT(table.out, HasSubstr("\n  1  E000001   PRO      2026-11-"));
  // Numbers in the table grouped by thousands, as the environment says.
  EXPECT_THAT(table.out, HasSubstr("\n" + count + " records for 01/OBR 2026-11 period 01, "
                                   "batch 01, total value " + host::GroupDigits(total) + "\n"));

  // The CSV of one batch is that batch's part of the table as export writes it.
  std::vector<std::string> csv_args = Verb("novelties", target_, kPeriod);
  csv_args.push_back("--csv");
  const testing::CliResult csv = RunZorve(csv_args);
  EXPECT_EQ(csv.code, kExitOk) << csv.err;
  EXPECT_EQ(csv.out, RunZorve({"export", target_, "NVN"}).out);
  EXPECT_THAT(csv.out, ::testing::StartsWith("TIPO_NOM,CLASE_NOM,CONSECUTIVO,ENVIO,"));
  EXPECT_EQ(std::count(csv.out.begin(), csv.out.end(), '\n'), std::stoi(count) + 1);

  std::vector<std::string> other = Verb("novelties", target_, kPeriod);
  other.back() = "02";  // --envio 02
  const testing::CliResult none = RunZorve(other);
  EXPECT_EQ(none.code, kExitOk);
  EXPECT_THAT(none.out, HasSubstr("No novelties for 01/OBR 2026-11 period 01, batch 02"));
}

// --by gives one group per employee, concept, department or day whose
// counts and sums are the database's; --json gives the same as JSON; text
// from the database is shown on a terminal with its control characters
// escaped.
TEST_P(CliDemoTest, NoveltiesByGroupAreTheDatabasesTotals) {
  ASSERT_EQ(RunZorve({"demo", target_, "--employees", "12"}).code, kExitOk);
  ASSERT_EQ(RunZorve(Verb("run", target_, kPeriod)).code, kExitOk);
  const bool pg = GetParam() == host::Engine::kPostgres;
  ErrorState err;
  std::unique_ptr<host::Statement> st = db().Prepare(
      std::string("UPDATE EMP SET NOMBRE = 'Ana ' || ") + (pg ? "chr(27)" : "char(27)") +
          " || '[31m' WHERE CODIGO = 'E000001'",
      err);
  ASSERT_TRUE(st && st->Run({}, err)) << err.text;
  const std::string records = QueryText(db(), "SELECT COUNT(*) FROM NVN");
  const std::string total = QueryText(db(), "SELECT SUM(VALOR) FROM NVN");

  struct Case {
    const char* by;
    const char* column;
    const char* line;  // a line of the table
  };
  const Case cases[] = {
      {"employee", "EMPLEADO", "E000001   Ana \\x1B[31m"},
      {"concept", "CONCEPTO", "PRO      Prima de producción"},
      {"department", "DEPARTAMENTO", "PRODUCCION"},
      {"day", "FECHA", "2026-11-02"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.by);
    std::vector<std::string> args = Verb("novelties", target_, kPeriod);
    args.insert(args.end(), {"--by", c.by});
    const testing::CliResult table = RunZorve(args);
    EXPECT_EQ(table.code, kExitOk) << table.err;
    EXPECT_THAT(table.out, HasSubstr("\n" + std::string(c.line)));
    EXPECT_THAT(table.out, Not(HasSubstr("\x1b")));
    const std::string groups =
        QueryText(db(), std::string("SELECT COUNT(DISTINCT ") + c.column + ") FROM NVN");
    EXPECT_THAT(table.out, HasSubstr("\n" + groups + " " + c.by));
    EXPECT_THAT(table.out, HasSubstr(records + " records for 01/OBR 2026-11 period 01, batch 01, "
                                     "total value " + host::GroupDigits(total) + "\n"));

    args.push_back("--json");
    const testing::CliResult json = RunZorve(args);
    EXPECT_EQ(json.code, kExitOk) << json.err;
    const nlohmann::json doc = nlohmann::json::parse(json.out);
    EXPECT_EQ(doc["by"], c.by);
    EXPECT_EQ(std::to_string(doc["groups"].size()), groups);
    std::int64_t counted = 0;
    for (const auto& g : doc["groups"]) counted += g["records"].get<std::int64_t>();
    EXPECT_EQ(std::to_string(counted), records);
    EXPECT_EQ(doc["record_count"].get<std::int64_t>(), counted);
    EXPECT_EQ(testing::ValueText(host::Value{doc["total_value"].get<double>()}), total);
  }
  std::vector<std::string> args = Verb("novelties", target_, kPeriod);
  args.push_back("--json");
  const nlohmann::json doc = nlohmann::json::parse(RunZorve(args).out);
  EXPECT_EQ(std::to_string(doc["records"].size()), records);
  EXPECT_EQ(doc["records"][0]["number"], 1);
  EXPECT_EQ(doc["records"][0]["employee"], "E000001");
}

TEST(CliDemoRefusalTest, BadCountsAndExistingFiles) {
  testing::TempDir dir;
  const std::string existing = dir.File("there.db");
  ASSERT_EQ(RunZorve({"init", existing}).code, kExitOk);
  struct Case {
    std::vector<std::string> args;
    int code;
    const char* error;
  };
  const Case cases[] = {
      {{"demo", dir.File("a.db"), "--employees", "0"}, kExitUsage, "--employees 0 is out of range"},
      {{"demo", dir.File("a.db"), "--employees", "-3"}, kExitUsage, "--employees -3 is out of range"},
      {{"demo", dir.File("a.db"), "--employees", "1000001"}, kExitUsage, "from 1 to 1000000"},
      {{"demo", dir.File("a.db"), "--employees", "many"}, kExitUsage, "--employees"},
      {{"demo", existing}, kExitDatabase, "already exists"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args[2 % c.args.size()]);
    const testing::CliResult r = RunZorve(c.args);
    EXPECT_EQ(r.code, c.code) << r.err;
    EXPECT_THAT(r.err, HasSubstr(c.error));
  }
  EXPECT_EQ(testing::FileText(dir.File("a.db")), "");  // never made
}

}  // namespace
}  // namespace zorve::cli
