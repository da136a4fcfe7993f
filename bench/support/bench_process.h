// What the benchmarks that time the zorve program share: failing loudly,
// medians, the employee counts and rounds asked for in the environment,
// running the program (the one built alongside, or ZORVE_BENCH_CLI) with
// its time and peak memory, counting in a database, and emptying a
// PostgreSQL database for a new demo. Each benchmark defines
// ZORVE_CLI_PATH (bench/CMakeLists.txt).
#pragma once

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "host/db/connection.h"
#include "host/db/value_cast.h"
#include "host/schema/schema.h"
#include "host/schema/schema_builder.h"

extern char** environ;

namespace zorve::bench {

using namespace zorve::host;
using Clock = std::chrono::steady_clock;

[[noreturn]] inline void Die(const std::string& what, const std::string& why) {
  std::fprintf(stderr, "%s: %s\n", what.c_str(), why.c_str());
  std::exit(1);
}

inline void Check(bool ok, const ErrorState& err, const char* what) {
  if (!ok) Die(what, err.text + " " + err.driver_text);
}

inline double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  const std::size_t n = v.size();
  return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

inline std::vector<int> EmployeeCounts() {
  std::vector<int> counts;
  if (const char* list = std::getenv("ZORVE_BENCH_EMPLOYEES")) {
    std::stringstream in(list);
    for (std::string item; std::getline(in, item, ',');)
      if (std::atoi(item.c_str()) > 0) counts.push_back(std::atoi(item.c_str()));
  }
  if (counts.empty()) counts = {100000};
  if (const char* m = std::getenv("ZORVE_BENCH_MILLION"); m && std::string(m) == "1")
    counts.push_back(1000000);
  return counts;
}

inline int PairCount() {
  const char* n = std::getenv("ZORVE_BENCH_PAIRS");
  return n && std::atoi(n) > 0 ? std::atoi(n) : 3;
}

struct Measured {
  double seconds = 0;
  double peak_mb = 0;
};

// Runs zorve with `args`, its output to /dev/null; its time and peak
// resident memory. Exit 0 (or 6, a run that logged problems) is success.
inline Measured RunZorve(std::vector<std::string> args) {
  const char* cli = std::getenv("ZORVE_BENCH_CLI");
  args.insert(args.begin(), cli && *cli ? cli : ZORVE_CLI_PATH);
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  const auto start = Clock::now();
  pid_t pid;
  if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0)
    Die(args[1], "cannot start zorve");
  posix_spawn_file_actions_destroy(&actions);
  int status = 0;
  struct rusage usage {};
  if (wait4(pid, &status, 0, &usage) != pid) Die(args[1], "lost zorve");
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  if (!WIFEXITED(status) || (WEXITSTATUS(status) != 0 && WEXITSTATUS(status) != 6))
    Die(args[1], "zorve failed (exit " + std::to_string(WEXITSTATUS(status)) + ")");
  return {seconds, static_cast<double>(usage.ru_maxrss) / 1024.0};
}

// The whole number in the first column of the last row `sql` gives.
inline std::int64_t CountOf(Connection& db, const std::string& sql) {
  ErrorState err;
  std::unique_ptr<Statement> st = db.Prepare(sql, StatementKind::kBuiltQuery, err);
  Check(st != nullptr && st->Run({}, err), err, sql.c_str());
  std::int64_t n = 0;
  while (st->Step(err)) n = IntOf(st->Column(0));
  Check(err.ok(), err, sql.c_str());
  return n;
}

inline void EmptyPostgres(Connection& db) {
  ErrorState err;
  if (!HasSchema(db)) {
    Check(CreateSchema(db, err), err, "schema");
    return;
  }
  std::string sql = "TRUNCATE ";
  bool first = true;
  for (const TableDef& t : SchemaTables()) {
    sql += (first ? "" : ", ") + std::string(t.layout->table);
    first = false;
  }
  Check(db.ExecuteScript(sql, err), err, "empty the database");
}

}  // namespace zorve::bench
