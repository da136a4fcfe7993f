// Close sees the inputs changed since the batch was run, on each engine:
// unchanged inputs close at the cost of one read of them (no dry run); a
// change the batch does not feel closes after one dry run; a change that
// would change the batch is refused, naming the employees and the value,
// until --accept-changed-inputs --reason closes it all the same, the
// reason in the register; the difference is then corrected in December.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "host/cli/exit_codes.h"
#include "support/cli_runner.h"
#include "support/demo_target.h"
#include "support/engines.h"
#include "support/test_database.h"

namespace zorve::cli {
namespace {

using ::testing::HasSubstr;
using testing::CliResult;
using testing::RunZorve;

class CloseInputsTest : public ::testing::TestWithParam<host::Engine> {
 protected:
  void SetUp() override {
    ASSERT_EQ(RunZorve({"demo", demo_.target()}).code, kExitOk);
    ASSERT_EQ(RunZorve({"policy", demo_.target(), "--four-eyes", "off"}).code, kExitOk);
  }
  std::vector<std::string> Args(const std::string& verb, std::vector<std::string> extra = {}) {
    std::vector<std::string> args = {verb, demo_.target()};
    for (const std::string& f : testing::PeriodFlags("01")) args.push_back(f);
    args.insert(args.end(), extra.begin(), extra.end());
    return args;
  }
  void Exec(const std::string& sql) {
    ErrorState err;
    ASSERT_TRUE(demo_.db().ExecuteScript(sql, err)) << sql << ": " << err.driver_text;
  }
  std::string Query(const std::string& sql) { return testing::QueryText(demo_.db(), sql); }

  testing::DemoTarget demo_{GetParam()};
};
ZORVE_INSTANTIATE_FOR_ENGINES(CloseInputsTest);

TEST_P(CloseInputsTest, ChangedInputsThatChangeTheBatchAreRefusedUntilAccepted) {
  struct Case {
    const char* name;
    const char* sql;  // the change after approval; null: none
    std::vector<std::string> close;  // close's extra options
    int code;
    const char* says;   // on standard error (refused) or output
    int dry_runs;       // dry runs the close registers
    const char* state;  // afterwards
  };
  const Case cases[] = {
      {"inputs unchanged", nullptr, {}, kExitOk, "final, handed to payment", 0, "closed"},
      {"a change no run of the period reads",
       "UPDATE NVDJ SET CANTIDAD = 1 WHERE INDICE = 'L2-ETIQUETADO'", {}, kExitOk,
       "but a run now computes the same batch", 1, "closed"},
      {"a change that changes the batch",
       "UPDATE NVDJ SET CANTIDAD = 1250 WHERE INDICE = 'L1-ENVASADO' AND CODIGO = 'UNIDADES' "
       "AND FECHA = '2026-11-03'",
       {}, kExitTransition, "a run now would change 18 employees", 1, "approved"},
      {"accepted without a reason", nullptr, {"--accept-changed-inputs"}, kExitUsage,
       "needs --reason", 0, "approved"},
      // The run replaced with the raise in place; the quantity back as it was.
      {"accepted with a reason", "UPDATE NVDJ SET CANTIDAD = 739 WHERE INDICE = "
       "'L1-ENVASADO' AND CODIGO = 'UNIDADES' AND FECHA = '2026-11-03'",
       {"--accept-changed-inputs", "--reason", "paid already"}, kExitOk,
       "closed as approved (--accept-changed-inputs)", 1, "closed"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(RunZorve(Args("run", {"--quiet", "--replace"})).code, kExitOk);
    ASSERT_EQ(RunZorve(Args("approve")).code, kExitOk);
    if (c.sql) Exec(c.sql);
    const std::string dry = "SELECT COUNT(*) FROM EJE WHERE RESULTADO = 'dry_run'";
    const int dry_before = std::stoi(Query(dry));
    const CliResult r = RunZorve(Args("close", c.close));
    EXPECT_EQ(r.code, c.code) << r.err;
    EXPECT_THAT(c.code == kExitOk ? r.out : r.err, HasSubstr(c.says));
    EXPECT_EQ(std::stoi(Query(dry)) - dry_before, c.dry_runs);
    EXPECT_EQ(Query("SELECT ESTADO FROM LOTE"), c.state);
    if (c.code == kExitTransition) {
      EXPECT_THAT(r.err, HasSubstr("value 2211500 → 2319500 (+108000)"));
      EXPECT_THAT(r.err, HasSubstr("zorve reopen"));
      EXPECT_THAT(r.err, HasSubstr("--accept-changed-inputs --reason"));
      EXPECT_EQ(Query("SELECT RESULTADO FROM EJE WHERE ID = (SELECT MAX(ID) FROM EJE)"),
                "refused");
    }
    if (std::string(c.state) == "closed") {
      EXPECT_THAT(Query("SELECT MENSAJE FROM EJE WHERE ID = (SELECT MAX(ID) FROM EJE)"),
                  HasSubstr(c.close.empty() ? "" : "paid already"));
      if (!c.close.empty()) {
        // The difference accepted is paid in December.
        const CliResult corrected = RunZorve(
            Args("correct", {"--into", "2026-12-01/02", "--json"}));
        ASSERT_EQ(corrected.code, kExitOk) << corrected.err;
        EXPECT_EQ(nlohmann::json::parse(corrected.out)["difference"], -108000);
        break;
      }
      ASSERT_EQ(RunZorve(Args("reopen", {"--reason", "next case"})).code, kExitOk);
    } else if (std::string(c.state) == "approved") {
      ASSERT_EQ(RunZorve(Args("reopen", {"--reason", "next case"})).code, kExitOk);
    }
  }
}

}  // namespace
}  // namespace zorve::cli
