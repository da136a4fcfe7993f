// Messages that tell an operator what happened and what to do, on each
// engine: a log with no line to show says so (empty, or none for the
// employee asked), log --last is the last run asked for (not an
// explanation's dry run), a database path in a folder that is not there
// names the folder, and the command the demo suggests for a URI with a
// password leaves the password out and names PGPASSWORD.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "host/cli/exit_codes.h"
#include "support/cli_runner.h"
#include "support/demo_target.h"
#include "support/engines.h"
#include "support/test_database.h"

namespace zorve::cli {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using testing::RunZorve;

class CliMessagesTest : public ::testing::TestWithParam<host::Engine> {};
ZORVE_INSTANTIATE_FOR_ENGINES(CliMessagesTest);

TEST_P(CliMessagesTest, EachSaysWhatHappenedAndWhatToDo) {
  std::unique_ptr<testing::TestDatabase> empty = testing::TestDatabase::Create(GetParam());
  ASSERT_TRUE(empty);
  testing::DemoTarget demo(GetParam());
  ASSERT_EQ(RunZorve({"demo", demo.target()}).code, kExitOk);
  std::vector<std::string> run = {"run", demo.target()}, explain = {"explain", demo.target()};
  for (const std::string& f : testing::PeriodFlags()) {
    run.push_back(f);
    explain.push_back(f);
  }
  ASSERT_EQ(RunZorve(run).code, kExitOk);
  explain.insert(explain.end(), {"--employee", "E000001"});
  ASSERT_EQ(RunZorve(explain).code, kExitOk);

  struct Case {
    const char* what;
    std::vector<std::string> args;
    int code;
    std::string out;  // a part of the output (stdout, then stderr)
    std::string not_out = "";
  } const cases[] = {
      {"an empty log", {"log", empty->target()}, kExitOk, "holds no line yet"},
      {"an employee without a line",
       {"log", demo.target(), "--employee", "NOBODY"},
       kExitOk,
       "No log line was written for employee NOBODY"},
      {"--last after an explanation", {"log", demo.target(), "--last"}, kExitOk,
       "Run 1 (run, ", "Run 2"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const testing::CliResult r = RunZorve(c.args);
    EXPECT_EQ(r.code, c.code) << r.err;
    EXPECT_THAT(r.out + r.err, HasSubstr(c.out));
    if (!c.not_out.empty()) {
      EXPECT_THAT(r.out + r.err, Not(HasSubstr(c.not_out)));
    }
  }
}

// A path in a folder that is not there: the folder is what to fix (init
// would fail there too).
TEST(CliMessagesSqliteTest, PathInAMissingFolderNamesTheFolder) {
  const testing::CliResult r = RunZorve({"runs", "/nonexistent-zorve-folder/plant.sqlite"});
  EXPECT_EQ(r.code, kExitDatabase);
  EXPECT_THAT(r.err, HasSubstr("its folder /nonexistent-zorve-folder does not exist"));
  EXPECT_THAT(r.err, Not(HasSubstr("zorve init")));
}

// The demo made through a URI with a password: the command it suggests
// leaves the password out, and says where zorve finds it.
TEST(CliMessagesPostgresTest, DemoCommandForAUriWithAPasswordNamesPgpassword) {
  testing::DemoTarget demo(host::Engine::kPostgres);
  const std::string target = demo.target() + "&password=s3cret-word";
  const testing::CliResult r = RunZorve({"demo", target});
  ASSERT_EQ(r.code, kExitOk) << r.err;
  EXPECT_THAT(r.out, HasSubstr("PGPASSWORD"));
  EXPECT_THAT(r.out + r.err, Not(HasSubstr("s3cret-word")));
}

}  // namespace
}  // namespace zorve::cli
