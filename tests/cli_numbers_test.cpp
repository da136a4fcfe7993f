// Figures a person reads are grouped by thousands in every verb's output
// (with the narrow no-break space, or the locale's mark), on each engine;
// JSON keeps them plain.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <fmt/core.h>
#include <nlohmann/json.hpp>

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
using testing::RunZorve;

class CliNumbersTest : public ::testing::TestWithParam<host::Engine> {};
ZORVE_INSTANTIATE_FOR_ENGINES(CliNumbersTest);

std::vector<std::string> Verb(const std::string& verb, const std::string& db,
                              std::vector<std::string> more = {}) {
  std::vector<std::string> args = {verb, db};
  if (verb != "runs")
    for (const std::string& f : testing::PeriodFlags()) args.push_back(f);
  args.insert(args.end(), more.begin(), more.end());
  return args;
}

TEST_P(CliNumbersTest, EveryVerbGroupsItsFigures) {
  testing::DemoTarget demo(GetParam());
  ASSERT_EQ(RunZorve({"demo", demo.target()}).code, kExitOk);
  const testing::CliResult ran = RunZorve(Verb("run", demo.target()));
  ASSERT_EQ(ran.code, kExitOk) << ran.err;
  const std::string plain = testing::QueryText(demo.db(), "SELECT SUM(VALOR) FROM NVN");
  const double total = std::stod(plain);
  ASSERT_GE(total, 1000);
  const std::string grouped = host::GroupedNumber(total);
  const std::string digits = host::GroupDigits(fmt::format("{}", total), {"", "."});
  ASSERT_NE(grouped, digits);
  ASSERT_EQ(RunZorve({"policy", demo.target(), "--four-eyes", "off"}).code, kExitOk);
  testing::TempDir dir;

  struct Case {
    std::vector<std::string> args;
    int code;
    std::string shows;  // in part
  } const cases[] = {
      {{}, kExitOk, "Total value written: " + grouped},
      {Verb("run", demo.target()), kExitBatchExists, "already holds"},
      {Verb("novelties", demo.target()), kExitOk, grouped},
      {Verb("explain", demo.target(), {"--employee", "E000001"}), kExitOk, "total"},
      {Verb("approve", demo.target()), kExitOk, "total value " + grouped},
      {Verb("runs", demo.target(), {"--wide"}), kExitOk, grouped},
      {Verb("reopen", demo.target(), {"--reason", "a second look"}), kExitOk,
       "total value " + grouped},
      {Verb("report", demo.target(), {"--html", dir.File("r.html")}), kExitOk,
       "total value " + grouped},
  };
  for (const Case& c : cases) {
    const std::vector<std::string> args = c.args.empty() ? Verb("run", demo.target()) : c.args;
    SCOPED_TRACE(args[0]);
    const testing::CliResult r = c.args.empty() ? ran : RunZorve(args);
    EXPECT_EQ(r.code, c.code) << r.err;
    EXPECT_THAT(r.out + r.err, HasSubstr(c.shows));
    // No figure of four digits or more is left ungrouped (a date's year,
    // a time and a code excepted: they are not figures).
    EXPECT_THAT(r.out + r.err, Not(HasSubstr(" " + digits)));
  }
  // A batch changed by hand after it was approved: the notices of the verbs
  // that present it, and verify's line, group the figures kept and now.
  ASSERT_EQ(RunZorve(Verb("approve", demo.target())).code, kExitOk);
  ErrorState err;
  ASSERT_TRUE(demo.db().ExecuteScript("UPDATE NVN SET VALOR = VALOR + 50000 WHERE CONSECUTIVO = 1",
                                      err))
      << err.text;
  const std::string now = host::GroupedNumber(total + 50000);
  const std::string now_digits = host::GroupDigits(fmt::format("{}", total + 50000), {"", "."});
  struct Changed {
    std::vector<std::string> args;
    int code;
  } const changed[] = {
      {{"verify", demo.target()}, kExitVerifyDiffers},
      {Verb("novelties", demo.target()), kExitOk},
      {{"runs", demo.target()}, kExitOk},
      {Verb("explain", demo.target(), {"--employee", "E000001"}), kExitOk},
  };
  for (const Changed& c : changed) {
    SCOPED_TRACE(c.args[0] + " of a changed batch");
    const testing::CliResult r = RunZorve(c.args);
    EXPECT_EQ(r.code, c.code) << r.err;
    EXPECT_THAT(r.out, HasSubstr("value " + grouped + "; now"));
    EXPECT_THAT(r.out, HasSubstr("value " + now));
    EXPECT_THAT(r.out, Not(HasSubstr(" " + now_digits)));
  }
  // JSON stays plain.
  const nlohmann::json j = nlohmann::json::parse(
      RunZorve(Verb("report", demo.target(), {"--json"})).out);
  EXPECT_EQ(j["total_value"].get<double>(), total + 50000);
}

}  // namespace
}  // namespace zorve::cli
