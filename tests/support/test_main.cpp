// The tests' main: GoogleTest's, except that without a PostgreSQL server
// (ZORVE_TEST_PG unset) outside CI the PostgreSQL tests are skipped with
// the reason instead of failing. In CI (CI=true), where the test script
// starts a server, they fail as before: a missing server there is a fault.
//
// A PostgreSQL test is one run on the postgres engine (Suite.Test/postgres),
// one whose suite or name says Postgres, or one of the suites below that
// work on PostgreSQL only (a new such suite is named so, or added to
// kPostgresOnly). They are filtered out before the run (never from the
// list of tests, which CTest reads once at build time, without a server);
// a run left with no test (CTest runs one test per process) prints
// GoogleTest's skip line, which CTest reports as skipped, with the reason.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

constexpr char kReason[] =
    "no PostgreSQL server is given (ZORVE_TEST_PG is not set): the PostgreSQL tests are "
    "skipped; scripts/with-postgres.sh starts one for them (with CI=true they fail instead)";

constexpr char kPostgresOnly[] =
    "RolesTest.*:ReportSnapshotTest.*:CliImportGuardRoleTest.*";

bool Set(const char* name) {
  const char* v = std::getenv(name);
  return v != nullptr && *v != '\0';
}

// Says why at the end of a run that the filter left empty.
class SkipReason : public ::testing::EmptyTestEventListener {
  void OnTestProgramEnd(const ::testing::UnitTest& unit) override {
    if (unit.test_to_run_count() == 0) std::printf("[  SKIPPED ] %s\n", kReason);
  }
};

}  // namespace

int main(int argc, char** argv) {
  ::testing::InitGoogleMock(&argc, argv);
  const char* ci = std::getenv("CI");
  if (!Set("ZORVE_TEST_PG") && !(ci != nullptr && std::strcmp(ci, "true") == 0) &&
      !GTEST_FLAG_GET(list_tests)) {
    std::string filter = GTEST_FLAG_GET(filter);
    const std::string postgres = std::string("*/postgres:*Postgres*:") + kPostgresOnly;
    filter += filter.find('-') == std::string::npos ? "-" + postgres : ":" + postgres;
    GTEST_FLAG_SET(filter, filter);
    std::printf("Note: %s\n", kReason);
    ::testing::UnitTest::GetInstance()->listeners().Append(new SkipReason);
  }
  return RUN_ALL_TESTS();
}
