// zorve explain against a dry run of the same batch, side by side on one
// demo database, alternating: dry run, explain, explain, dry run, ... The
// batch is written first, so that the explanation takes its record numbers
// from it; the dry run replaces it (as `run --dry-run --replace`). The explain is the run focused on the employee (the library
// still walks every master row and grouping, and reads and writes for that
// employee only; host/runtime/explain/explain_run.h); the ratio is what an
// explanation costs against the run it explains.
//
//   ZORVE_BENCH_EXPLAIN_EMPLOYEES=N   the demo's employees (default 100,000)
//   ZORVE_BENCH_PAIRS=N               rounds timed (default 3)
//   ZORVE_BENCH_PG=postgresql://...   also on that PostgreSQL database, which
//                                     must not hold the schema yet (it is
//                                     made there and filled)
//   ZORVE_BENCH_EXPLAIN_WHOLE=1       also the explain by the whole dry run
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
#include "host/runtime/batch/batch.h"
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

double Median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  const std::size_t n = v.size();
  return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

double Seconds(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

void BM_ExplainVsRun(benchmark::State& state, Engine engine) {
  const char* pg = std::getenv("ZORVE_BENCH_PG");
  if (engine == Engine::kPostgres && pg == nullptr) {
    state.SkipWithError("set ZORVE_BENCH_PG to a PostgreSQL database without the schema");
    return;
  }
  const int employees = EnvCount("ZORVE_BENCH_EXPLAIN_EMPLOYEES", 100000);
  const int pairs = EnvCount("ZORVE_BENCH_PAIRS", 3);
  const bool whole = std::getenv("ZORVE_BENCH_EXPLAIN_WHOLE") != nullptr;
  const std::string path = std::filesystem::temp_directory_path() /
                           ("zorve-explain-bench-" + std::to_string(::getpid()) + ".db");
  const std::string target = engine == Engine::kSqlite ? path : std::string(pg);
  ErrorState err;
  std::unique_ptr<Connection> db =
      OpenDatabase(target, engine == Engine::kSqlite ? OpenMode::kCreate : OpenMode::kExisting, err);
  if (!db || !CreateSchema(*db, err) || !BuildDemoDatabase(*db, DemoOptions{employees, 1}, err)) {
    state.SkipWithError((err.text + " " + err.driver_text).c_str());
    return;
  }
  Session session(std::move(db));
  Globals& g = session.GLO();
  g.TIPO_NOM = DemoPeriod::kTipo;
  g.CLASE_NOM = DemoPeriod::kClase;
  g.ANO = DemoPeriod::kAno;
  g.MES = DemoPeriod::kMes;
  g.PRD = DemoPeriod::kPrd;
  g.ENVIO = DemoPeriod::kEnvio;
  char code[16];
  std::snprintf(code, sizeof code, "E%06d", employees / 2 + 1);

  // The dry run replaces the batch in place, as `run --dry-run --replace`.
  auto run = [&](RunFinish finish) {
    session.ResetServices();
    RunOptions options;
    options.finish = finish;
    options.before_entry = [](Session& s, ErrorState& e) {
      std::int64_t deleted = 0;
      double value = 0;
      const BatchKey batch = BatchOf(s.GLO());
      return LockBatch(s.db(), batch, e) && DeleteBatch(s.db(), batch, deleted, value, e);
    };
    const auto start = Clock::now();
    const RunReport r = RunGeneration(session, &Generate, options);
    if (r.outcome != RunOutcome::kCompleted) state.SkipWithError(r.error.c_str());
    return Seconds(start);
  };
  auto explain = [&](bool whole_run) {
    session.ResetServices();
    ExplainResult result;
    ExplainOptions options;
    options.whole_run = whole_run;
    ErrorState e;
    const auto start = Clock::now();
    if (!ExplainEmployee(session, &Generate, code, "bench", result, e, options) ||
        result.run.outcome != RunOutcome::kCompleted)
      state.SkipWithError("the explain failed");
    else if (!whole_run && !result.explanation.whole_run_why.empty())
      state.SkipWithError(("not focused: " + result.explanation.whole_run_why).c_str());
    return Seconds(start);
  };
  run(RunFinish::kCommit);  // the batch in place; untimed, it also warms the pages
  std::vector<double> dry, explained, ratios, wholes;
  for (auto _ : state) {
    for (int i = 0; i < pairs; ++i) {
      double d, x;
      if (i % 2 == 0) {
        d = run(RunFinish::kRollBack);
        x = explain(false);
      } else {
        x = explain(false);
        d = run(RunFinish::kRollBack);
      }
      if (whole) wholes.push_back(explain(true));
      dry.push_back(d);
      explained.push_back(x);
      ratios.push_back(x / d);
    }
    state.SetIterationTime(Median(explained));
  }
  state.counters["employees"] = employees;
  state.counters["dry_run_s"] = Median(dry);
  state.counters["explain_s"] = Median(explained);
  state.counters["ratio"] = Median(ratios);
  if (whole) state.counters["whole_explain_s"] = Median(wholes);
  std::printf("%s: explain %s of %d employees: %.2f s, dry run %.2f s, ratio %.3f%s (medians of %d)\n",
              engine == Engine::kSqlite ? "SQLite" : "PostgreSQL", code, employees,
              Median(explained), Median(dry), Median(ratios),
              whole ? (", whole-run explain " + std::to_string(Median(wholes)) + " s").c_str() : "",
              pairs);
  if (engine == Engine::kSqlite) {
    std::error_code ignored;
    for (const char* suffix : {"", "-wal", "-shm"}) std::filesystem::remove(path + suffix, ignored);
  }
}
BENCHMARK_CAPTURE(BM_ExplainVsRun, sqlite, Engine::kSqlite)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Iterations(1);
BENCHMARK_CAPTURE(BM_ExplainVsRun, postgres, Engine::kPostgres)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Iterations(1);

}  // namespace
