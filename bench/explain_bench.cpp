// zorve explain against a plain dry run of the same batch, side by side on
// one SQLite demo database, alternating: dry run, explain, explain, dry
// run, ... The explain is one watched dry run with tracing on
// (host/runtime/explain/explain_run.h); the ratio is what watching one employee
// costs the whole run.
//
//   ZORVE_BENCH_EXPLAIN_EMPLOYEES=N   the demo's employees (default 100,000)
//   ZORVE_BENCH_PAIRS=N               rounds timed (default 3)
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "host/db/open.h"
#include "host/demo/demo_database.h"
#include "host/runtime/explain/explain_run.h"
#include "host/runtime/run_transaction.h"
#include "host/runtime/session.h"
#include "host/schema/schema.h"
#include "run/generate.h"

namespace {

using namespace zorve;
using namespace zorve::host;
using Clock = std::chrono::steady_clock;

// An unset, non-numeric, zero or negative value gives the fallback. atoi stops at the first other
// character, so 12x counts as 12.
int EnvCount(const char* name, int fallback) {
  const char* v = std::getenv(name);
  return v != nullptr && std::atoi(v) > 0 ? std::atoi(v) : fallback;
}

// Takes a copy, so sorting leaves the caller's rounds in order. Needs at least one value; an even
// count averages the middle two, so 1, 2, 3, 10 gives 2.5.
double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  const std::size_t n = v.size();
  return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

void BM_ExplainVsDryRun(benchmark::State& state) {
  const int employees = EnvCount("ZORVE_BENCH_EXPLAIN_EMPLOYEES", 100000);
  const int pairs = EnvCount("ZORVE_BENCH_PAIRS", 3);
  // The process id keeps benchmarks running at the same time off each other's database.
  const std::string path = std::filesystem::temp_directory_path() /
                           ("zorve-explain-bench-" + std::to_string(::getpid()) + ".db");
  ErrorState err;
  std::unique_ptr<Connection> db = OpenDatabase(path, OpenMode::kCreate, err);
  if (!db || !CreateSchema(*db, err) || !BuildDemoDatabase(*db, DemoOptions{employees, 1}, err)) {
    state.SkipWithError((err.text + " " + err.driver_text).c_str());
    return;
  }
  // The session takes over the connection, so db is null from here on.
  Session session(std::move(db));
  Globals& g = session.GLO();
  g.TIPO_NOM = DemoPeriod::kTipo;
  g.CLASE_NOM = DemoPeriod::kClase;
  g.ANO = DemoPeriod::kAno;
  g.MES = DemoPeriod::kMes;
  g.PRD = DemoPeriod::kPrd;
  g.ENVIO = DemoPeriod::kEnvio;
  char code[16];
  // An employee from the middle of the demo: 100,000 gives E050001. Half plus one stays within 1
  // to N for any positive N.
  std::snprintf(code, sizeof code, "E%06d", employees / 2 + 1);

  auto dry_run = [&] {
    session.ResetServices();
    RunOptions options;
    // Rolling back leaves the tables as they were, so every round starts from the same data.
    options.finish = RunFinish::kRollBack;
    const auto start = Clock::now();
    const RunReport r = RunGeneration(session, &Generate, options);
    if (r.outcome != RunOutcome::kCompleted) state.SkipWithError(r.error.c_str());
    return std::chrono::duration<double>(Clock::now() - start).count();
  };
  auto explain = [&] {
    session.ResetServices();
    ExplainResult result;
    ErrorState e;
    const auto start = Clock::now();
    // Both are checked, since the call can succeed around a run that did not complete.
    if (!ExplainEmployee(session, &Generate, code, "bench", result, e) ||
        result.run.outcome != RunOutcome::kCompleted)
      state.SkipWithError("the explain failed");
    return std::chrono::duration<double>(Clock::now() - start).count();
  };
  dry_run();  // untimed: warms the file's pages
  std::vector<double> dry, explained, ratios;
  for (auto _ : state) {
    for (int i = 0; i < pairs; ++i) {
      double d, x;
      // Swapping the order each round keeps a steady drift, such as a warming machine, from always
      // falling on the same side.
      if (i % 2 == 0) {
        d = dry_run();
        x = explain();
      } else {
        x = explain();
        d = dry_run();
      }
      dry.push_back(d);
      explained.push_back(x);
      // Each ratio compares two neighbouring runs, and their median can differ from the ratio of
      // the medians: dry runs of 2, 4, 5 s and explains of 3, 4, 10 s give ratios 1.5, 1 and 2,
      // median 1.5, while the medians are both 4.
      ratios.push_back(x / d);
    }
    // Reports the median explain as the benchmark's time instead of the whole loop with its dry
    // runs.
    state.SetIterationTime(Median(explained));
  }
  state.counters["employees"] = employees;
  state.counters["dry_run_s"] = Median(dry);
  state.counters["explain_s"] = Median(explained);
  state.counters["ratio"] = Median(ratios);
  std::printf("explain %s of %d employees: %.2f s, dry run %.2f s, ratio %.3f (medians of %d)\n",
              code, employees, Median(explained), Median(dry), Median(ratios), pairs);
  std::error_code ignored;
  // SQLite may keep a log and a shared-memory file beside the database. The error_code overload
  // does not throw if a removal fails.
  for (const char* suffix : {"", "-wal", "-shm"}) std::filesystem::remove(path + suffix, ignored);
}
// One iteration holds all the rounds; their number comes from the environment, so the library must
// not choose its own count.
BENCHMARK(BM_ExplainVsDryRun)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(1);

}  // namespace
