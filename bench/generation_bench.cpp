// A whole generation on the demo database against the baseline that writes
// the same rows with the least machinery (baseline.h), side by side in one
// process, alternating: zorve, baseline, baseline, zorve, ...
//
//   zorve_bench                         SQLite, 10,000 and 100,000 employees
//   ZORVE_BENCH_PG=postgresql://...     also on that PostgreSQL database (it
//                                       is emptied and filled here; the
//                                       schema is made when missing)
//   ZORVE_BENCH_EMPLOYEES=N[,M...]      other employee counts
//   ZORVE_BENCH_PAIRS=N                 pairs timed (default 3)
//   ZORVE_BENCH_MILLION=1               also 1,000,000 employees on SQLite,
//                                       where the baseline writes into a
//                                       table with NVN's columns and primary
//                                       key only (STRICT, WITHOUT ROWID, no
//                                       CHECK)
//
// Each benchmark reports the medians of zorve's and the baseline's times,
// the median of the pairs' ratios, and the peak resident memory of a `zorve
// run` of the same database (a process of its own). At the end a summary
// adds the scaling of zorve's time from the smallest size to each larger.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "baseline.h"
#include "host/db/open.h"
#include "host/db/schema.h"
#include "host/db/schema_builder.h"
#include "host/demo/demo_database.h"
#include "host/runtime/generation.h"
#include "host/runtime/session.h"
#include "run/generate.h"

extern char** environ;

namespace {

using namespace zorve;
using namespace zorve::host;
using Clock = std::chrono::steady_clock;

constexpr const char* kPlainTable = "NVN_PLAIN";

std::vector<int> EmployeeCounts() {
  std::vector<int> counts;
  if (const char* list = std::getenv("ZORVE_BENCH_EMPLOYEES")) {
    std::stringstream in(list);
    std::string item;
    while (std::getline(in, item, ',')) {
      if (std::atoi(item.c_str()) > 0) counts.push_back(std::atoi(item.c_str()));
    }
  }
  if (counts.empty()) counts = {10000, 100000};
  return counts;
}

int PairCount() {
  const char* n = std::getenv("ZORVE_BENCH_PAIRS");
  return n && std::atoi(n) > 0 ? std::atoi(n) : 3;
}

[[noreturn]] void Die(const std::string& what, const std::string& why) {
  std::fprintf(stderr, "%s: %s\n", what.c_str(), why.c_str());
  std::exit(1);
}

void Check(bool ok, const ErrorState& err, const char* what) {
  if (!ok) Die(what, err.text + " " + err.driver_text);
}

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  const std::size_t n = v.size();
  return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

// One engine and size: the database, the session that runs zorve, and the
// baseline.
struct Setup {
  Engine engine;
  int employees;
  bool plain;  // the baseline writes into the checks-free table
  std::string target;
  std::unique_ptr<Session> session;
  std::unique_ptr<bench::SqliteBaseline> sqlite;
  std::unique_ptr<bench::PostgresBaseline> postgres;
  std::int64_t records = 0;
  double peak_rss_mb = 0;
};

std::string TempFolder() {
  static const std::string dir = [] {
    char tmpl[] = "/tmp/zorve-bench-XXXXXX";
    const char* made = mkdtemp(tmpl);
    if (made == nullptr) Die("temporary folder", "cannot make one");
    return std::string(made);
  }();
  return dir;
}

// Empties every table of the schema (making it when missing), so that the
// demo can be built on a PostgreSQL database used before.
void EmptyPostgres(Connection& db) {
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

void Reset(Setup& s) {
  ErrorState err;
  const char* sql = s.engine == Engine::kSqlite
                        ? "DELETE FROM NVN; DELETE FROM RRU"
                        : "TRUNCATE NVN, RRU";
  Check(s.session->db().ExecuteScript(sql, err), err, "reset");
  if (s.plain) {
    Check(s.session->db().ExecuteScript(std::string("DELETE FROM ") + kPlainTable, err),
          err, "reset");
  }
  if (s.engine == Engine::kSqlite) {
    Check(s.session->db().ExecuteScript("PRAGMA wal_checkpoint(TRUNCATE)", err), err,
          "checkpoint");
  }
  s.session->ResetServices();
}

double TimeZorve(Setup& s) {
  Reset(s);
  const auto start = Clock::now();
  const RunReport report = RunGeneration(*s.session, &Generate, RunOptions{});
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  if (report.outcome != RunOutcome::kCompleted) Die("zorve run", report.error);
  s.records = report.records_written;
  return seconds;
}

double TimeBaseline(Setup& s) {
  Reset(s);
  std::string error;
  const auto start = Clock::now();
  const bool ok = s.engine == Engine::kSqlite
                      ? s.sqlite->Write(s.plain ? kPlainTable : "NVN", error)
                      : s.postgres->Write(error);
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  if (!ok) Die("baseline", error);
  return seconds;
}

// Peak resident memory (MB) of one `zorve run` of the setup's database.
double ZorvePeakRss(Setup& s) {
  Reset(s);
  std::vector<std::string> args = {
      ZORVE_CLI_PATH, "run",  s.target,           "--tipo",  DemoPeriod::kTipo,
      "--clase",      DemoPeriod::kClase,  "--ano", DemoPeriod::kAno, "--mes",
      DemoPeriod::kMes, "--prd", DemoPeriod::kPrd, "--envio", DemoPeriod::kEnvio,
      "--quiet"};
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  pid_t pid;
  if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0)
    Die("zorve run", "cannot start " + args[0]);
  posix_spawn_file_actions_destroy(&actions);
  int status = 0;
  struct rusage usage {};
  if (wait4(pid, &status, 0, &usage) != pid) Die("zorve run", "cannot wait for it");
  // 0: a clean run; 6: it logged problems (the demo's excluded employees).
  if (!WIFEXITED(status) || (WEXITSTATUS(status) != 0 && WEXITSTATUS(status) != 6))
    Die("zorve run", "exit status " + std::to_string(WEXITSTATUS(status)));
  return static_cast<double>(usage.ru_maxrss) / 1024.0;
}

Setup& Prepare(Engine engine, int employees, bool plain) {
  static std::map<std::tuple<Engine, int, bool>, std::unique_ptr<Setup>> setups;
  auto& slot = setups[{engine, employees, plain}];
  if (slot) return *slot;
  // One database per engine at a time: the previous size's goes.
  for (auto& [key, other] : setups) {
    if (other && std::get<0>(key) == engine) other.reset();
  }
  auto s = std::make_unique<Setup>();
  s->engine = engine;
  s->employees = employees;
  s->plain = plain;
  ErrorState err;
  std::unique_ptr<Connection> db;
  const std::string reference = TempFolder() + "/reference-" + std::to_string(employees);
  if (engine == Engine::kSqlite) {
    s->target = TempFolder() + "/bench-" + std::to_string(employees) + ".db";
    std::filesystem::remove(s->target);
    db = OpenDatabase(s->target, OpenMode::kCreate, err);
    Check(db != nullptr, err, "open");
    Check(CreateSchema(*db, err), err, "schema");
    s->sqlite = std::make_unique<bench::SqliteBaseline>(s->target, reference + ".db");
  } else {
    s->target = std::getenv("ZORVE_BENCH_PG");
    db = OpenDatabase(s->target, OpenMode::kExisting, err);
    Check(db != nullptr, err, "open");
    EmptyPostgres(*db);
    s->postgres = std::make_unique<bench::PostgresBaseline>(s->target, reference + ".copy");
  }
  Check(BuildDemoDatabase(*db, DemoOptions{employees, 1}, err), err, "demo");
  if (plain) Check(db->ExecuteScript(bench::PlainNvnSql(kPlainTable), err), err, "plain table");
  s->session = std::make_unique<Session>(std::move(db));
  Globals& g = s->session->GLO();
  g.TIPO_NOM = DemoPeriod::kTipo;
  g.CLASE_NOM = DemoPeriod::kClase;
  g.ANO = DemoPeriod::kAno;
  g.MES = DemoPeriod::kMes;
  g.PRD = DemoPeriod::kPrd;
  g.ENVIO = DemoPeriod::kEnvio;
  // A first run, untimed, gives the rows the baseline writes.
  TimeZorve(*s);
  std::string error;
  const bool took = engine == Engine::kSqlite ? s->sqlite->TakeReference(error)
                                              : s->postgres->TakeReference(error);
  if (!took) Die("reference rows", error);
  s->peak_rss_mb = ZorvePeakRss(*s);
  slot = std::move(s);
  return *slot;
}

struct Figures {
  std::string engine;
  int employees;
  bool plain;
  std::int64_t records;
  double zorve_s, baseline_s, ratio, peak_rss_mb;
};
std::vector<Figures>& AllFigures() {
  static std::vector<Figures> all;
  return all;
}

void BM_ZorveVsBaseline(benchmark::State& state, Engine engine, int employees,
                        bool plain) {
  if (engine == Engine::kPostgres && std::getenv("ZORVE_BENCH_PG") == nullptr) {
    state.SkipWithError("set ZORVE_BENCH_PG to a PostgreSQL database");
    return;
  }
  Setup& s = Prepare(engine, employees, plain);
  std::vector<double> zorve, baseline, ratios;
  int pair = 0;
  for (auto _ : state) {
    double z, b;
    if (pair++ % 2 == 0) {
      z = TimeZorve(s);
      b = TimeBaseline(s);
    } else {
      b = TimeBaseline(s);
      z = TimeZorve(s);
    }
    state.SetIterationTime(z);
    zorve.push_back(z);
    baseline.push_back(b);
    ratios.push_back(z / b);
  }
  const Figures f{engine == Engine::kSqlite ? "SQLite" : "PostgreSQL",
                  employees,
                  plain,
                  s.records,
                  Median(zorve),
                  Median(baseline),
                  Median(ratios),
                  s.peak_rss_mb};
  AllFigures().push_back(f);
  state.counters["employees"] = employees;
  state.counters["records"] = static_cast<double>(s.records);
  state.counters["zorve_ms"] = f.zorve_s * 1000;
  state.counters["baseline_ms"] = f.baseline_s * 1000;
  state.counters["ratio"] = f.ratio;
  state.counters["peak_rss_mb"] = f.peak_rss_mb;
}

void PrintSummary() {
  const auto& all = AllFigures();
  if (all.empty()) return;
  std::printf("\n%-10s %10s %10s %10s %12s %7s %8s %12s\n", "engine", "employees",
              "records", "zorve s", "baseline s", "ratio", "scaling", "peak RSS MB");
  for (const Figures& f : all) {
    std::string scaling = "-";
    for (const Figures& base : all) {
      if (base.engine == f.engine && base.plain == f.plain &&
          base.employees < f.employees) {
        char buf[32];
        std::snprintf(buf, sizeof buf, "%.2f", f.zorve_s / base.zorve_s);
        scaling = buf;
        break;
      }
    }
    std::printf("%-10s %10d %10lld %10.3f %12.3f %7.3f %8s %12.1f%s\n",
                f.engine.c_str(), f.employees, static_cast<long long>(f.records),
                f.zorve_s, f.baseline_s, f.ratio, scaling.c_str(), f.peak_rss_mb,
                f.plain ? "  (baseline into the checks-free table)" : "");
  }
}

}  // namespace

int main(int argc, char** argv) {
  // Registered here: the sizes and the pairs come from the environment.
  const bool million = std::getenv("ZORVE_BENCH_MILLION") != nullptr &&
                       std::string(std::getenv("ZORVE_BENCH_MILLION")) == "1";
  for (Engine engine : {Engine::kSqlite, Engine::kPostgres}) {
    const std::string name =
        engine == Engine::kSqlite ? "BM_ZorveVsBaseline/sqlite/" : "BM_ZorveVsBaseline/postgres/";
    std::vector<std::pair<int, bool>> sizes;
    for (int n : EmployeeCounts()) sizes.emplace_back(n, false);
    if (million && engine == Engine::kSqlite) sizes.emplace_back(1000000, true);
    for (auto [n, plain] : sizes) {
      benchmark::RegisterBenchmark((name + std::to_string(n) + (plain ? "/plain" : "")).c_str(),
                                   BM_ZorveVsBaseline, engine, n, plain)
          ->Unit(benchmark::kMillisecond)
          ->UseManualTime()
          ->Iterations(PairCount());
    }
  }
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  PrintSummary();
  return 0;
}
