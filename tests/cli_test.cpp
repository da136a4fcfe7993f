// The `zorve` command, driven as a separate program: exit codes, one-line
// errors, init on new, existing and unopenable paths, the refused period
// values, and runs that complete or meet a query-failure stop, on each
// engine.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "host/cli/exit_codes.h"
#include "support/cli_runner.h"
#include "support/engines.h"
#include "support/stop_plant.h"
#include "support/temp_dir.h"
#include "support/test_database.h"

namespace zorve::cli {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;

using testing::CliResult;
using testing::FileText;
using testing::RunZorve;

// Errors are one line, beginning with the program's name.
void ExpectOneErrorLine(const CliResult& r) {
  EXPECT_THAT(r.err, StartsWith("zorve: "));
  EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
}

std::vector<std::string> RunArgs(const std::string& db) {
  std::vector<std::string> args = testing::PeriodFlags();
  args.insert(args.begin(), {"run", db});
  return args;
}

// `args` with option `flag` given `value`.
std::vector<std::string> With(std::vector<std::string> args,
                              const std::string& flag, const std::string& value) {
  for (std::size_t i = 0; i + 1 < args.size(); ++i) {
    if (args[i] == flag) {
      args[i + 1] = value;
      return args;
    }
  }
  args.push_back(flag);
  args.push_back(value);
  return args;
}

std::vector<std::string> Without(std::vector<std::string> args,
                                 const std::string& flag) {
  for (std::size_t i = 0; i + 1 < args.size(); ++i) {
    if (args[i] == flag) {
      args.erase(args.begin() + i, args.begin() + i + 2);
      break;
    }
  }
  return args;
}

TEST(CliTest, HelpOfEveryVerbAndTheExitCodes) {
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"--help"}, {"init", "--help"}, {"run", "--help"},
        {"upgrade", "--help"}}) {
    SCOPED_TRACE(args[0]);
    const CliResult r = RunZorve(args);
    EXPECT_EQ(r.code, kExitOk) << r.err;
    EXPECT_THAT(r.out, HasSubstr("Exit codes"));
  }
  const CliResult top = RunZorve({"--help"});
  EXPECT_THAT(top.out, HasSubstr(std::string(kExitCodesHelp)));
  EXPECT_THAT(top.out, HasSubstr("init"));
  EXPECT_THAT(top.out, HasSubstr("run"));
}

TEST(CliTest, InitCreatesANewFileOnly) {
  testing::TempDir dir;
  const std::string db = dir.File("new.db");
  const CliResult created = RunZorve({"init", db});
  EXPECT_EQ(created.code, kExitOk) << created.err;
  EXPECT_THAT(created.out, HasSubstr(db));

  // An existing file, a database or not, is refused and left as it was.
  const std::string other = dir.File("notes.txt");
  std::ofstream(other) << "not a database";
  for (const std::string& path : {db, other}) {
    SCOPED_TRACE(path);
    const std::string before = FileText(path);
    const CliResult again = RunZorve({"init", path});
    EXPECT_EQ(again.code, kExitDatabase);
    EXPECT_THAT(again.err, HasSubstr("already exists"));
    ExpectOneErrorLine(again);
    EXPECT_EQ(FileText(path), before);
  }

  const CliResult unopenable = RunZorve({"init", dir.File("missing/dir/x.db")});
  EXPECT_EQ(unopenable.code, kExitDatabase);
  EXPECT_THAT(unopenable.err, HasSubstr("missing/dir/x.db"));
  ExpectOneErrorLine(unopenable);
}

TEST(CliTest, BadUsageAndRefusedValues) {
  std::unique_ptr<testing::TestDatabase> t =
      testing::TestDatabase::Create(host::Engine::kSqlite);
  ASSERT_TRUE(t);
  const std::string db = t->target();
  const std::vector<std::string> good = RunArgs(db);
  struct Case {
    const char* name;
    std::vector<std::string> args;
    const char* error;
  };
  const Case cases[] = {
      {"no verb", {}, "a verb is required"},
      {"unknown verb", {"frobnicate"}, "frobnicate"},
      {"missing flag", Without(good, "--envio"), "--envio"},
      {"over-long type", With(good, "--tipo", "01234"), "--tipo '01234' is longer than 4"},
      {"over-long month", With(good, "--mes", "111"), "--mes '111' is longer than 2"},
      {"over-long batch", With(good, "--envio", "0001"), "--envio"},
      {"no single-byte form", With(good, "--clase", "\xE2\x9C\x93"), "--clase '\xE2\x9C\x93' has a character"},
      {"not UTF-8", With(good, "--prd", "\xFF"), "--prd '\\xFF' has a character"},
      {"trailing blank", With(good, "--envio", "0 "), "--envio '0 ' ends with a blank"},
      {"tab", With(good, "--envio", "\t"), "--envio '\\x09' holds a control character"},
      {"escape", With(good, "--tipo", "\x1b[2J"), "--tipo '\\x1B[2J' holds a control"},
      {"long value named by its start", With(good, "--tipo", std::string(5000, 'A')),
       "--tipo 'AAAAAAAA...' is longer than 4"},
      {"bad stop policy", With(good, "--on-query-failure", "maybe"), "--on-query-failure"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const CliResult r = RunZorve(c.args);
    EXPECT_EQ(r.code, kExitUsage) << r.err;
    EXPECT_THAT(r.err, HasSubstr(c.error));
    ExpectOneErrorLine(r);
  }
  // None of them ran: the log is still empty, until a good run.
  EXPECT_EQ(t->QueryText("SELECT COUNT(*) FROM RRU"), "0");
  EXPECT_EQ(RunZorve(good).code, kExitLoggedErrors);  // it generated nothing
  EXPECT_EQ(t->QueryText("SELECT COUNT(*) FROM RRU"), "1");
}

TEST(CliTest, DatabaseAndLibraryProblems) {
  testing::TempDir dir;
  const std::string db = dir.File("z.db");
  ASSERT_EQ(RunZorve({"init", db}).code, kExitOk);
  const std::string empty = dir.File("empty.db");
  std::ofstream(empty).close();
  struct Case {
    const char* name;
    std::vector<std::string> args;
    std::vector<std::pair<std::string, std::string>> env;
    int code;
    const char* error;
  };
  const Case cases[] = {
      {"missing file", RunArgs(dir.File("nothing.db")), {}, kExitDatabase, "does not exist"},
      {"no schema", RunArgs(empty), {}, kExitDatabase, "no zorve schema"},
      {"no library", RunArgs(db), {{"ZORVE_LIBRARY", dir.File("nothing.so")}},
       kExitLibrary, "nothing.so"},
      // A shared object without ZORVE (the C library is always there).
      {"no ZORVE", RunArgs(db), {{"ZORVE_LIBRARY", "libc.so.6"}}, kExitLibrary,
       "has no ZORVE"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testing::CliOptions options;
    options.env = c.env;
    const CliResult r = RunZorve(c.args, options);
    EXPECT_EQ(r.code, c.code) << r.err;
    EXPECT_THAT(r.err, HasSubstr(c.error));
    ExpectOneErrorLine(r);
  }
}

TEST(CliTest, PasswordInAUriIsNeverPrinted) {
  // Nothing listens on port 1: the connection is refused at once.
  const std::string uri = "postgresql://payroll:s3cr3t-pw@127.0.0.1:1/zorve";
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"init", uri}, RunArgs(uri)}) {
    SCOPED_TRACE(args[0]);
    const CliResult r = RunZorve(args);
    EXPECT_EQ(r.code, kExitDatabase) << r.err;
    ExpectOneErrorLine(r);
    EXPECT_THAT(r.err + r.out, Not(HasSubstr("s3cr3t-pw")));
  }
}

TEST(CliTest, InitOnPostgresCreatesTheSchemaOnce) {
  std::unique_ptr<testing::TestDatabase> t =
      testing::TestDatabase::Create(host::Engine::kPostgres, false);
  ASSERT_TRUE(t);
  const CliResult created = RunZorve({"init", t->target()});
  EXPECT_EQ(created.code, kExitOk) << created.err;
  t->Exec("INSERT INTO RRU (LINEA) VALUES ('kept')");
  const CliResult again = RunZorve({"init", t->target()});
  EXPECT_EQ(again.code, kExitDatabase);
  EXPECT_THAT(again.err, HasSubstr("schema already present"));
  ExpectOneErrorLine(again);
  EXPECT_EQ(t->QueryText("SELECT LINEA FROM RRU"), "kept");
}

// Runs of the command on a database of each engine.
class CliRunTest : public ::testing::TestWithParam<host::Engine> {
 protected:
  void SetUp() override {
    db_ = testing::TestDatabase::Create(GetParam());
    ASSERT_TRUE(db_);
  }
  std::unique_ptr<testing::TestDatabase> db_;
};
ZORVE_INSTANTIATE_FOR_ENGINES(CliRunTest);

TEST_P(CliRunTest, EmptySchemaLogsThatNothingWasGenerated) {
  const CliResult r = RunZorve(RunArgs(db_->target()));
  EXPECT_EQ(r.code, kExitLoggedErrors) << r.err;
  EXPECT_THAT(r.out, HasSubstr("Records attempted: 0"));
  EXPECT_THAT(r.out, HasSubstr(" Error Generacion No Realizada - REVISE\n"));
  EXPECT_THAT(r.out, HasSubstr("does not exist (CPR has no row for it)"));
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(db_->QueryText("SELECT rtrim(LINEA) FROM RRU"),
            " Error Generacion No Realizada - REVISE");
}

TEST_P(CliRunTest, QueryFailureStopEndedOrContinued) {
  struct Case {
    const char* policy;  // empty: the default
    int code;
    const char* novelties;
    const char* log_lines;
  };
  const Case cases[] = {
      {"", kExitStopped, "0", "1"},
      {"end", kExitStopped, "0", "1"},
      {"continue", kExitLoggedErrors, "1", "2"},
  };
  const testing::Fault fault = testing::RefuseKB(GetParam());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.policy);
    db_ = testing::TestDatabase::Create(GetParam());
    ASSERT_TRUE(db_);
    db_->Exec(testing::kPlant);
    db_->Exec(fault.sql);
    std::vector<std::string> args = RunArgs(db_->target());
    if (*c.policy) args = With(args, "--on-query-failure", c.policy);
    const CliResult r = RunZorve(args);
    EXPECT_EQ(r.code, c.code) << r.err;
    EXPECT_EQ(db_->QueryText("SELECT COUNT(*) FROM NVN"), c.novelties);
    EXPECT_EQ(db_->QueryText("SELECT COUNT(*) FROM RRU"), c.log_lines);
    EXPECT_EQ(db_->QueryText("SELECT rtrim(LINEA) FROM RRU ORDER BY ID"),
              testing::kConceptLine);
    EXPECT_THAT(r.out, HasSubstr(std::string(testing::kConceptLine) + "\n"));
    if (c.code == kExitStopped) {
      EXPECT_THAT(r.out, HasSubstr(std::string("Refused statement: ") +
                                   testing::kKBStatement + "\n"));
      EXPECT_THAT(r.err, HasSubstr("query-failure stop"));
      EXPECT_THAT(r.err, HasSubstr(fault.error));
      ExpectOneErrorLine(r);
    } else {
      EXPECT_THAT(r.out, HasSubstr("Records written: 1\n"));
      EXPECT_THAT(r.out, HasSubstr("Total value written: 30\n"));
      EXPECT_THAT(r.out, HasSubstr("went on past 1 query-failure stop"));
      EXPECT_EQ(r.err, "");
    }
  }
}

}  // namespace
}  // namespace zorve::cli
