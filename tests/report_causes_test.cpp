// What stands out in the demo plant's months, as a reviewer reads it: in
// November the employees who started on 2026-11-16 stand out all for that
// one reason, and are one line of the report with their count and effect
// on the total; in December the same employees are paid a whole month (one
// line again), while the changes planted in December (an employee moved
// to the other shift's concept, one excluded) are still named.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "host/cli/exit_codes.h"
#include "support/cli_runner.h"
#include "support/demo_target.h"
#include "support/engines.h"
#include "support/temp_dir.h"

namespace zorve::cli {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using testing::RunZorve;

std::vector<std::string> Verb(const std::string& verb, const std::string& db,
                              const std::string& mes, std::vector<std::string> more = {}) {
  std::vector<std::string> args = {verb, db};
  for (const std::string& f : testing::PeriodFlags()) args.push_back(f);
  *(std::find(args.begin(), args.end(), "--mes") + 1) = mes;
  args.insert(args.end(), more.begin(), more.end());
  return args;
}

class ReportCausesTest : public ::testing::TestWithParam<host::Engine> {
 protected:
  nlohmann::json Report(const std::string& mes) {
    const testing::CliResult r = RunZorve(Verb("report", demo_.target(), mes, {"--json"}));
    EXPECT_EQ(r.code, kExitOk) << r.err;
    return nlohmann::json::parse(r.out);
  }

  testing::DemoTarget demo_{GetParam()};
  testing::TempDir dir_;
};
ZORVE_INSTANTIATE_FOR_ENGINES(ReportCausesTest);

// The employees of a cause in the JSON report, and what they add to the
// total (value less the median of their farthest group, or their change).
struct CauseMembers {
  std::vector<std::string> codes;
  double effect = 0;
};

CauseMembers Members(const nlohmann::json& outliers, const std::string& cause) {
  CauseMembers m;
  for (const nlohmann::json& e : outliers["employees"]) {
    if (e["cause"] != cause) continue;
    m.codes.push_back(e["employee"]);  // by distance: sorted below
    const nlohmann::json& top = e["reasons"][0];
    m.effect += top["rule"] == "change in department"
                    ? top["figure"].get<double>()
                    : top["figure"].get<double>() - top["median"].get<double>();
  }
  std::sort(m.codes.begin(), m.codes.end());
  return m;
}

TEST_P(ReportCausesTest, StartersAreOneCauseAndPlantedChangesAreNamed) {
  const std::string db = demo_.target();
  ASSERT_EQ(RunZorve({"demo", db, "--employees", "700"}).code, kExitOk);
  ASSERT_EQ(RunZorve(Verb("run", db, "11")).code, kExitOk);

  // November: every employee who stands out started on 2026-11-16 (every
  // seventh, less the excluded and those of class EMP).
  const nlohmann::json nov = Report("11");
  const nlohmann::json& o = nov["outliers"];
  ASSERT_EQ(o["causes"].size(), 1u) << o.dump(1);
  const nlohmann::json& started = o["causes"][0];
  EXPECT_EQ(started["cause"], "started in the period");
  EXPECT_EQ(started["detail"], "2026-11-16");
  const CauseMembers members = Members(o, "started in the period");
  EXPECT_EQ(started["employees"], members.codes.size());
  EXPECT_EQ(members.codes.size(), 87u);
  for (const std::string& code : members.codes) {
    SCOPED_TRACE(code);
    EXPECT_EQ(std::stoi(code.substr(1)) % 7, 0);
  }
  EXPECT_NEAR(started["effect"].get<double>(), members.effect, 1e-6);
  EXPECT_LT(started["effect"].get<double>(), 0);
  EXPECT_THAT(started["examples"], ElementsAre("E000007", "E000014", "E000021"));
  EXPECT_EQ(o["unexplained_count"], 0);

  // The page gives the cause one line, after the totals per concept.
  const std::string page = dir_.File("november.html");
  ASSERT_EQ(RunZorve(Verb("report", db, "11", {"--html", page})).code, kExitOk);
  std::ifstream in(page);
  std::stringstream html;
  html << in.rdbuf();
  const std::string h = html.str();
  EXPECT_THAT(h, HasSubstr("87 employees started during the period (on 2026-11-16)"));
  EXPECT_LT(h.find("id=\"concept-totals\""), h.find("id=\"outlier-causes\""));
  EXPECT_EQ(h.find("id=\"outlier-employees\""), std::string::npos);

  // December: November's production a month on; one employee moved to the
  // other shift's concept.
  const std::string nvdj = dir_.File("nvdj.csv"), december = dir_.File("diciembre.csv");
  ASSERT_EQ(RunZorve({"export", db, "NVDJ", "--output", nvdj}).code, kExitOk);
  {
    std::ifstream from(nvdj);
    std::ofstream to(december);
    for (std::string line; std::getline(from, line);) {
      const std::size_t at = line.find(",2026-11-");
      if (at != std::string::npos) line.replace(at, 9, ",2026-12-");
      to << line << "\n";
    }
  }
  ASSERT_EQ(RunZorve({"import", db, "NVDJ", december}).code, kExitOk);
  ErrorState err;
  ASSERT_TRUE(demo_.db().ExecuteScript(
      "UPDATE OGR SET DATO = 'L1-B' WHERE EMPLEADO = 'E000101'; "
      "UPDATE EMP SET EXCLUIDO = 'X' WHERE CODIGO = 'E000103'",
      err))
      << err.text;
  ASSERT_EQ(RunZorve(Verb("run", db, "12")).code, kExitOk);

  const nlohmann::json dec = Report("12");
  const nlohmann::json& d = dec["outliers"];
  ASSERT_EQ(d["causes"].size(), 1u) << d.dump(1);
  EXPECT_EQ(d["causes"][0]["cause"], "started in the period compared");
  EXPECT_EQ(d["causes"][0]["employees"], 87);
  EXPECT_NEAR(d["causes"][0]["effect"].get<double>(), -started["effect"].get<double>(), 1e-6);
  EXPECT_EQ(Members(d, "started in the period compared").codes, members.codes);
  // The planted change is what is left, by name, first.
  EXPECT_EQ(d["unexplained_count"], 1);
  EXPECT_EQ(d["employees"][0]["employee"], "E000101");
  EXPECT_TRUE(d["employees"][0]["cause"].is_null());
  EXPECT_LT(d["employees"][0]["reasons"][0]["score"].get<double>(), 0);
  // The excluded one is no longer paid, and the comparison says why.
  const nlohmann::json& gone = dec["comparison"]["employees"]["disappear"];
  ASSERT_EQ(gone.size(), 1u) << gone.dump(1);
  EXPECT_EQ(gone[0]["employee"], "E000103");
  EXPECT_EQ(gone[0]["why"], "excluded (EMP.EXCLUIDO)");
}

}  // namespace
}  // namespace zorve::cli
