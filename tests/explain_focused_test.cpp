// The run focused on one employee gives the explanation the whole dry run
// gives, line for line, over every employee of the demo plant (simple and
// composite concepts, mid-period starts, exclusions, another class, an
// employee reached by two master rows) on both engines: with the batch in
// place, record numbers included; without it, everything but the numbers,
// which it says it cannot tell. Where the database holds what could make
// one employee's records depend on another's (a trigger), the whole dry
// run is made instead.
#include <fmt/core.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "host/demo/demo_database.h"
#include "host/runtime/explain/explain_run.h"
#include "run/generate.h"
#include "support/engines.h"
#include "support/explanation_rows.h"
#include "support/period_session.h"
#include "support/test_database.h"

namespace zorve::testing {
namespace {

using host::RecordNumbers;
using ::testing::HasSubstr;

void PlainEntry() { Generate(); }

constexpr int kEmployees = 25;  // every case of the demo plant (its header)

class ExplainFocusedTest : public ::testing::TestWithParam<host::Engine> {
 protected:
  void SetUp() override {
    db_ = TestDatabase::Create(GetParam());
    ASSERT_TRUE(db_);
    ErrorState err;
    ASSERT_TRUE(host::BuildDemoDatabase(db_->db(), host::DemoOptions{kEmployees, 7}, err))
        << err.driver_text;
    // The demo's period is 2026-11; OpenPeriodSession sets the globals to it.
    session_ = OpenPeriodSession(*db_);
    ASSERT_TRUE(session_);
  }

  host::ExplainResult Explain(const std::string& code, bool whole) {
    session_->ResetServices();
    host::ExplainOptions options;
    options.whole_run = whole;
    host::ExplainResult r;
    ErrorState err;
    EXPECT_TRUE(host::ExplainEmployee(*session_, &PlainEntry, code, "test", r, err, options))
        << err.text;
    return r;
  }

  // Every employee of the plant, and one code not in EMP.
  std::vector<std::string> Codes() {
    std::vector<std::string> codes;
    for (int i = 1; i <= kEmployees; ++i) codes.push_back(fmt::format("E{:06}", i));
    codes.push_back("E999999");
    return codes;
  }

  // Each employee explained both ways, equal row for row; `numbers` what
  // the focused one says of its record numbers (kBatchInPlace: the ones
  // whose records are as in place, the others none).
  void ExpectEachTheSame(RecordNumbers numbers, bool compare_numbers) {
    for (const std::string& code : Codes()) {
      SCOPED_TRACE(code);
      const host::ExplainResult focused = Explain(code, false);
      const host::ExplainResult whole = Explain(code, true);
      ASSERT_EQ(focused.ran, whole.ran);
      if (!focused.ran) continue;
      ASSERT_EQ(focused.run.outcome, host::RunOutcome::kCompleted) << focused.run.error;
      ASSERT_EQ(whole.run.outcome, host::RunOutcome::kCompleted) << whole.run.error;
      EXPECT_EQ(focused.explanation.whole_run_why, "");
      const bool paid = focused.explanation.now.records > 0;
      if (paid) {
        EXPECT_EQ(focused.explanation.numbers,
                  focused.explanation.changed() ? RecordNumbers::kUnknown : numbers);
      }
      const bool with_numbers =
          compare_numbers && focused.explanation.numbers != RecordNumbers::kUnknown;
      EXPECT_EQ(ExplanationRows(focused.explanation, with_numbers),
                ExplanationRows(whole.explanation, with_numbers));
    }
  }

  std::unique_ptr<TestDatabase> db_;
  std::unique_ptr<host::Session> session_;
};

TEST_P(ExplainFocusedTest, EachEmployeeIsExplainedAsTheWholeRunExplainsThem) {
  // No batch in place: the numbers are not told.
  ExpectEachTheSame(RecordNumbers::kUnknown, true);
  // The batch written: its numbers are the run's.
  host::RunOptions options;
  session_->ResetServices();
  ASSERT_EQ(host::RunGeneration(*session_, &PlainEntry, options).outcome,
            host::RunOutcome::kCompleted);
  ExpectEachTheSame(RecordNumbers::kBatchInPlace, true);
  // Inputs changed since the batch was written: the same but for the
  // numbers (the batch's may no longer be the run's: an employee before
  // may write more now), those of the employees whose own records changed
  // not told, and the difference said.
  db_->Exec("UPDATE NVDJ SET CANTIDAD = CANTIDAD + 200 WHERE FECHA = '2026-11-03'");
  ExpectEachTheSame(RecordNumbers::kBatchInPlace, false);
  const host::ExplainResult changed = Explain("E000001", false);
  EXPECT_TRUE(changed.explanation.changed());
}

TEST_P(ExplainFocusedTest, ATriggerMakesItTheWholeRun) {
  if (GetParam() == host::Engine::kSqlite) {
    db_->Exec("CREATE TRIGGER count_nvn AFTER INSERT ON NVN BEGIN SELECT 1; END");
  } else {
    db_->Exec("CREATE FUNCTION count_nvn() RETURNS trigger AS $$ BEGIN RETURN NULL; END $$"
              " LANGUAGE plpgsql");
    db_->Exec("CREATE TRIGGER count_nvn AFTER INSERT ON NVN FOR EACH ROW"
              " EXECUTE FUNCTION count_nvn()");
  }
  const host::ExplainResult r = Explain("E000001", false);
  ASSERT_EQ(r.run.outcome, host::RunOutcome::kCompleted) << r.run.error;
  EXPECT_THAT(r.explanation.whole_run_why, HasSubstr("trigger"));
  EXPECT_EQ(r.explanation.numbers, RecordNumbers::kRun);
  EXPECT_THAT(host::MethodText(r.explanation), HasSubstr("a dry run of the whole period"));
}

// An employee whose records in place are not numbered one after another
// (one taken away since) cannot have the numbers told.
TEST_P(ExplainFocusedTest, RecordsNotNumberedOneAfterAnotherTellNoNumbers) {
  host::RunOptions options;
  session_->ResetServices();
  ASSERT_EQ(host::RunGeneration(*session_, &PlainEntry, options).outcome,
            host::RunOutcome::kCompleted);
  db_->Exec("DELETE FROM NVN WHERE CONSECUTIVO = (SELECT MIN(CONSECUTIVO) + 1 FROM NVN"
            " WHERE EMPLEADO = 'E000003')");
  const host::ExplainResult r = Explain("E000003", false);
  ASSERT_EQ(r.run.outcome, host::RunOutcome::kCompleted) << r.run.error;
  EXPECT_EQ(r.explanation.numbers, RecordNumbers::kUnknown);
  EXPECT_THAT(host::NumbersText(r.explanation), HasSubstr("not shown"));
  for (const host::ExplainedLine& l : r.explanation.lines) EXPECT_EQ(l.number, 0);
}

ZORVE_INSTANTIATE_FOR_ENGINES(ExplainFocusedTest);

}  // namespace
}  // namespace zorve::testing
