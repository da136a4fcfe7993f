// Benchmarks: a whole generation on a demo database (10,000 employees and a
// month of daily production by default), and the employee queue at scale.
//
//   zorve_bench                          SQLite in a temporary folder
//   ZORVE_BENCH_PG=postgresql://... zorve_bench   also on that PostgreSQL
//                                        database (it must hold the empty
//                                        schema; its tables are filled here)
//   ZORVE_BENCH_EMPLOYEES=N              another employee count
//   ZORVE_BENCH_RUNS=N                   generations timed (default 3)
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <utility>

#include "host/db/open.h"
#include "host/db/schema.h"
#include "host/demo/demo_database.h"
#include "host/runtime/generation.h"
#include "host/runtime/session.h"
#include "run/generate.h"
#include "run/run_state.h"

namespace {

using namespace zorve;
using namespace zorve::host;

int EmployeeCount() {
  const char* n = std::getenv("ZORVE_BENCH_EMPLOYEES");
  return n ? std::atoi(n) : 10000;
}

int RunCount() {
  const char* n = std::getenv("ZORVE_BENCH_RUNS");
  return n && std::atoi(n) > 0 ? std::atoi(n) : 3;
}

void Check(bool ok, const ErrorState& err, const char* what) {
  if (!ok) {
    std::fprintf(stderr, "%s: %s %s\n", what, err.text.c_str(),
                 err.driver_text.c_str());
    std::exit(1);
  }
}

// Opens `target`, creates the schema when `create` and fills in the demo.
std::unique_ptr<Session> PrepareDatabase(const std::string& target, bool create) {
  ErrorState err;
  auto db = OpenDatabase(target, create ? OpenMode::kCreate : OpenMode::kExisting, err);
  Check(db != nullptr, err, "open");
  if (create) Check(CreateSchema(*db, err), err, "schema");
  Check(BuildDemoDatabase(*db, DemoOptions{EmployeeCount(), 1}, err), err, "demo");
  auto session = std::make_unique<Session>(std::move(db));
  Globals& g = session->GLO();
  g.TIPO_NOM = DemoPeriod::kTipo;
  g.CLASE_NOM = DemoPeriod::kClase;
  g.ANO = DemoPeriod::kAno;
  g.MES = DemoPeriod::kMes;
  g.PRD = DemoPeriod::kPrd;
  g.ENVIO = DemoPeriod::kEnvio;
  return session;
}

void RunGenerations(benchmark::State& state, Session& session) {
  std::int64_t records = 0;
  for (auto _ : state) {
    state.PauseTiming();
    ErrorState err;
    Check(session.db().ExecuteScript("DELETE FROM NVN; DELETE FROM RRU", err),
          err, "reset");
    session.ResetServices();
    state.ResumeTiming();
    const RunReport report = RunGeneration(session, &Generate, RunOptions{});
    if (report.outcome != RunOutcome::kCompleted) {
      state.SkipWithError(report.error.c_str());
      return;
    }
    records = report.records_attempted;
  }
  state.counters["employees"] = EmployeeCount();
  state.counters["records"] = static_cast<double>(records);
}

void BM_GenerationSqlite(benchmark::State& state) {
  static const std::string dir = [] {
    char tmpl[] = "/tmp/zorve-bench-XXXXXX";
    return std::string(mkdtemp(tmpl));
  }();
  static std::unique_ptr<Session> session = PrepareDatabase(dir + "/bench.db", true);
  RunGenerations(state, *session);
}

void BM_GenerationPostgres(benchmark::State& state) {
  const char* uri = std::getenv("ZORVE_BENCH_PG");
  if (uri == nullptr) {
    state.SkipWithError("set ZORVE_BENCH_PG to a database with the empty schema");
    return;
  }
  static std::unique_ptr<Session> session = PrepareDatabase(uri, false);
  RunGenerations(state, *session);
}

// Filling QOGR with codes in random order and walking it: n log n.
void BM_QogrFillAndWalk(benchmark::State& state) {
  const auto n = static_cast<int>(state.range(0));
  std::vector<std::string> codes;
  codes.reserve(static_cast<std::size_t>(n));
  for (int i = 0; i < n; ++i) codes.push_back("E" + std::to_string(1000000 + i));
  std::shuffle(codes.begin(), codes.end(), std::mt19937(3));
  for (auto _ : state) {
    Qogr q;
    for (const auto& c : codes) {
      q.EMPLEADO = c;
      if (q.Find() == 0) continue;
      q.EMPLEADO = c;
      q.Insert();
    }
    for (std::size_t i = 1; i <= q.Records(); ++i) q.Get(i);
    benchmark::DoNotOptimize(q.Records());
  }
  state.SetComplexityN(n);
}
BENCHMARK(BM_QogrFillAndWalk)
    ->RangeMultiplier(10)
    ->Range(1000, 1000000)
    ->Unit(benchmark::kMillisecond)
    ->Complexity(benchmark::oNLogN);

}  // namespace

int main(int argc, char** argv) {
  // Registered here: the number of generations comes from the environment.
  for (auto [name, fn] : {std::pair{"BM_GenerationSqlite", &BM_GenerationSqlite},
                          std::pair{"BM_GenerationPostgres", &BM_GenerationPostgres}}) {
    benchmark::RegisterBenchmark(name, fn)
        ->Unit(benchmark::kMillisecond)
        ->Iterations(RunCount());
  }
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
