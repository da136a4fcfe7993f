// A whole generation on the demo database against the baseline that writes
// the same rows with the least machinery (baseline.h), side by side in one
// process, alternating: zorve, baseline, baseline, zorve, ...
//
//   zorve_bench                         SQLite, 10,000 and 100,000 employees
//   ZORVE_BENCH_PG=postgresql://...     also on that PostgreSQL database (it
//                                       is emptied and filled here; the
//                                       schema is made when missing)
//   ZORVE_BENCH_EMPLOYEES=N[,M...]      other employee counts
//   ZORVE_BENCH_PAIRS=N                 rounds timed (default 3)
//   ZORVE_BENCH_MILLION=1               also 1,000,000 employees on each
//                                       engine (not run by default: minutes)
//   ZORVE_BENCH_DIR=DIR                 where SQLite's databases go (default
//                                       /tmp; removed at the end)
//   ZORVE_BENCH_PG_ROLES=1              also on that database with `zorve
//                                       roles` applied, an approved batch in
//                                       LOTE, and the runs made by a login
//                                       role that is a member of
//                                       zorve_operator (the baseline's COPY
//                                       still meets no trigger); it needs a
//                                       superuser and a server that lets
//                                       that role log in without a password
//   ZORVE_BENCH_FLOORS=1                SQLite: only zorve and the bulk
//                                       copies into NVN (with and without
//                                       its CHECKs), no insert baselines
//   ZORVE_BENCH_MEMORY=1                only the peak memory of one `zorve
//                                       run` per engine and size, no timed
//                                       rounds (the goal: at most
//                                       kPeakGoalMb at 1,000,000 employees)
//
// On SQLite the baseline writes the rows twice in each round, into NVN
// itself and into a table with NVN's columns and primary key only (STRICT,
// WITHOUT ROWID, no CHECK), and twice more as the floor of a run's writes:
// one INSERT ... SELECT of the rows in key order, from a table of them in
// another file (the commit's checkpoint included), into NVN (bulk), into
// NVN with its CHECKs not judged (bulk nc: the floor of a run, whose rows
// are proved to satisfy them; same key, collations and NOT NULLs) and into
// the checks-free table (bulk p). Each benchmark reports the medians of zorve's
// and the baselines' times, the medians of the rounds' ratios, and the
// peak resident memory of a `zorve run` of the same database (a process of
// its own). At the end a summary adds the scaling of zorve's time from the
// smallest size to each larger, and the growth of the peak memory.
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
#include "bench/support/bench_process.h"
#include "host/db/open.h"
#include "host/demo/demo_database.h"
#include "host/runtime/roles/guard_functions.h"
#include "host/runtime/roles/roles.h"
#include "host/runtime/run_transaction.h"
#include "host/runtime/session.h"
#include "host/schema/schema.h"
#include "host/schema/schema_builder.h"
#include "run/generate.h"

extern char** environ;

namespace {

using namespace zorve;
using namespace zorve::host;
using bench::Check;
using bench::Clock;
using bench::Die;
using bench::EmptyPostgres;
using bench::Median;
using bench::PairCount;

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

// The peak memory a run of 1,000,000 employees is meant to stay under, on
// either engine.
constexpr double kPeakGoalMb = 128;

bool MemoryOnly() {
  const char* m = std::getenv("ZORVE_BENCH_MEMORY");
  return m != nullptr && std::string(m) == "1";
}

bool FloorsOnly() {
  const char* m = std::getenv("ZORVE_BENCH_FLOORS");
  return m != nullptr && std::string(m) == "1";
}

// One engine and size: the database, the session that runs zorve, and the
// baseline.
struct Setup {
  Engine engine;
  int employees;
  bool roles = false;  // PostgreSQL with `zorve roles`, run as an operator
  std::string target;  // where `zorve run` runs (the operator's, with roles)
  std::unique_ptr<Session> session;
  std::unique_ptr<Connection> owner;  // with roles: the owner's, to reset
  std::unique_ptr<bench::SqliteBaseline> sqlite;
  std::unique_ptr<bench::PostgresBaseline> postgres;
  std::int64_t records = 0;
  double peak_rss_mb = 0;
};

std::string TempFolder() {
  static const std::string dir = [] {
    const char* dir = std::getenv("ZORVE_BENCH_DIR");
    std::string tmpl = std::string(dir && *dir ? dir : "/tmp") + "/zorve-bench-XXXXXX";
    const char* made = mkdtemp(tmpl.data());
    if (made == nullptr) Die("temporary folder", "cannot make one");
    return std::string(made);
  }();
  return dir;
}

// Empties a PostgreSQL database used before for a new demo
// (EmptyPostgres); the guards of an earlier measure with roles go first,
// with their functions.
void EmptyPostgresWithoutGuards(Connection& db) {
  ErrorState err;
  std::string drop;
  for (const GuardFunction& f : GuardFunctions())
    drop += "DROP FUNCTION IF EXISTS " + f.name + "() CASCADE;\n";
  Check(db.ExecuteScript(drop, err), err, "drop the guards");
  EmptyPostgres(db);
}

void Reset(Setup& s) {
  ErrorState err;
  const char* sql = s.engine == Engine::kSqlite
                        ? "DELETE FROM NVN; DELETE FROM RRU"
                        : "TRUNCATE NVN, RRU";
  Connection& db = s.owner ? *s.owner : s.session->db();
  Check(db.ExecuteScript(sql, err), err, "reset");
  if (s.engine == Engine::kSqlite) {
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

enum class Baseline { kNvn, kPlain, kBulk, kBulkNoChecks, kBulkPlain };

// kPlain: into the checks-free table; kBulk, kBulkNoChecks, kBulkPlain: the
// bulk copy into NVN, into NVN with its CHECKs not judged, into the
// checks-free table (SQLite).
double TimeBaseline(Setup& s, Baseline which) {
  Reset(s);
  std::string error;
  const auto start = Clock::now();
  const bool ok = s.engine != Engine::kSqlite ? s.postgres->Write(error)
                  : which == Baseline::kBulk  ? s.sqlite->BulkCopy("NVN", error)
                  : which == Baseline::kBulkNoChecks
                      ? s.sqlite->BulkCopy("NVN", error, /*checks=*/false)
                  : which == Baseline::kBulkPlain ? s.sqlite->BulkCopy(kPlainTable, error)
                                              : s.sqlite->Write(
                                                    which == Baseline::kPlain ? kPlainTable : "NVN",
                                                    error);
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  if (!ok) Die("baseline", error);
  return seconds;
}

constexpr const char* kMeasureFlag = "--peak-rss-of";

// Runs `argv` (null-terminated) and waits for it; its peak resident memory
// in KB, -1 when it could not run or did not exit 0 or 6 (a run that
// logged problems, such as the demo's excluded employees).
long RunAndMeasure(char* const* argv) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  pid_t pid;
  const int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) return -1;
  int status = 0;
  struct rusage usage {};
  if (wait4(pid, &status, 0, &usage) != pid) return -1;
  if (!WIFEXITED(status) || (WEXITSTATUS(status) != 0 && WEXITSTATUS(status) != 6))
    return -1;
  return usage.ru_maxrss;
}

// Peak resident memory (MB) of one `zorve run` of the setup's database. A
// child's peak counts the memory of the process it was started from until
// it starts its program, so the run is started from a fresh, small process:
// this program again, given kMeasureFlag, which prints the run's peak.
double ZorvePeakRss(Setup& s) {
  Reset(s);
  std::vector<std::string> args = {
      "/proc/self/exe", kMeasureFlag,      ZORVE_CLI_PATH,    "run",
      s.target,         "--tipo",          DemoPeriod::kTipo, "--clase",
      DemoPeriod::kClase, "--ano",         DemoPeriod::kAno,  "--mes",
      DemoPeriod::kMes, "--prd",           DemoPeriod::kPrd,  "--envio",
      DemoPeriod::kEnvio, "--quiet"};
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  int out[2];
  if (::pipe(out) != 0) Die("zorve run", "cannot make a pipe");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  posix_spawn_file_actions_addclose(&actions, out[0]);
  pid_t pid;
  const int spawned =
      posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(out[1]);
  if (spawned != 0) Die("zorve run", "cannot start the measuring process");
  char text[64] = {};
  const ssize_t got = ::read(out[0], text, sizeof text - 1);
  ::close(out[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  const long kb = got > 0 ? std::atol(text) : -1;
  if (kb < 0) Die("zorve run", "it failed");
  return static_cast<double>(kb) / 1024.0;
}

// `target` with the user `user` (the URI's own user replaced, or added).
std::string WithUser(std::string target, const std::string& user) {
  const std::size_t at = target.find("user=");
  if (at != std::string::npos) {
    const std::size_t end = target.find('&', at);
    target.replace(at + 5, (end == std::string::npos ? target.size() : end) - (at + 5), user);
    return target;
  }
  return target + (target.find('?') == std::string::npos ? "?" : "&") + "user=" + user;
}

constexpr const char* kBenchOperator = "zorve_bench_operator";

// `zorve roles` on the database, an approved batch of another period (so
// that the guard of NVN makes its pass over the rows a run writes), and a
// login role that is a member of zorve_operator; the target as that role.
std::string ApplyRoles(Connection& db, const std::string& target) {
  const RolesOutcome r = InstallRoles(db);
  if (r.kind != RolesOutcome::Kind::kDone) Die("zorve roles", r.message);
  ErrorState err;
  Check(db.ExecuteScript(
            std::string("DO $$ BEGIN CREATE ROLE ") + kBenchOperator +
                " LOGIN; EXCEPTION WHEN duplicate_object THEN NULL; END $$;\n"
                "GRANT zorve_operator TO " + kBenchOperator + ";\n"
                "INSERT INTO LOTE (TIPO_NOM, CLASE_NOM, ANO, MES, PRD, ENVIO, ESTADO, "
                "REGISTROS, VALOR, EJECUCION, HUELLA) VALUES ('01', 'OBR', '2026', '10', "
                "'01', '01', 'approved', 0, 0, 0, '')",
            err),
        err, "the operator");
  return WithUser(target, kBenchOperator);
}

Setup& Prepare(Engine engine, int employees, bool roles) {
  static std::map<std::tuple<Engine, int, bool>, std::unique_ptr<Setup>> setups;
  auto& slot = setups[{engine, employees, roles}];
  if (slot) return *slot;
  // One database per engine at a time: the previous size's goes.
  for (auto& [key, other] : setups) {
    if (!other || std::get<0>(key) != engine) continue;
    const std::string target = other->target;
    other.reset();
    if (engine == Engine::kSqlite) {
      for (const char* suffix : {"", "-wal", "-shm"}) std::filesystem::remove(target + suffix);
    }
  }
  auto s = std::make_unique<Setup>();
  s->engine = engine;
  s->employees = employees;
  s->roles = roles;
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
    EmptyPostgresWithoutGuards(*db);
    s->postgres = std::make_unique<bench::PostgresBaseline>(s->target, reference + ".copy");
  }
  Check(BuildDemoDatabase(*db, DemoOptions{employees, 1}, err), err, "demo");
  if (engine == Engine::kSqlite)
    Check(db->ExecuteScript(bench::PlainNvnSql(kPlainTable), err), err, "plain table");
  if (roles) {
    s->target = ApplyRoles(*db, s->target);
    s->postgres->WithoutTriggers();
    s->owner = std::move(db);
    db = OpenDatabase(s->target, OpenMode::kExisting, err);
    Check(db != nullptr, err, "open as the operator");
  }
  s->session = std::make_unique<Session>(std::move(db));
  Globals& g = s->session->GLO();
  g.TIPO_NOM = DemoPeriod::kTipo;
  g.CLASE_NOM = DemoPeriod::kClase;
  g.ANO = DemoPeriod::kAno;
  g.MES = DemoPeriod::kMes;
  g.PRD = DemoPeriod::kPrd;
  g.ENVIO = DemoPeriod::kEnvio;
  // A first run, untimed, gives the rows the baseline writes.
  if (!MemoryOnly()) {
    TimeZorve(*s);
    std::string error;
    const bool took = engine == Engine::kSqlite ? s->sqlite->TakeReference(error)
                                                : s->postgres->TakeReference(error);
    if (!took) Die("reference rows", error);
  }
  s->peak_rss_mb = ZorvePeakRss(*s);
  slot = std::move(s);
  return *slot;
}

struct Figures {
  std::string engine;
  int employees;
  std::int64_t records;
  double zorve_s, baseline_s, ratio;
  double plain_s, ratio_plain;  // SQLite: the checks-free table; else 0
  double bulk_s, ratio_bulk;    // SQLite: the bulk copy; else 0
  double bulk_free_s, ratio_bulk_free;  // SQLite: the bulk copy, CHECKs off
  double bulk_plain_s, ratio_bulk_plain;  // SQLite: the bulk copy, checks-free
  double peak_rss_mb;
};
std::vector<Figures>& AllFigures() {
  static std::vector<Figures> all;
  return all;
}

void BM_ZorveVsBaseline(benchmark::State& state, Engine engine, int employees,
                        bool roles) {
  if (engine == Engine::kPostgres && std::getenv("ZORVE_BENCH_PG") == nullptr) {
    state.SkipWithError("set ZORVE_BENCH_PG to a PostgreSQL database");
    return;
  }
  Setup& s = Prepare(engine, employees, roles);
  const bool sqlite = engine == Engine::kSqlite;
  const std::string engine_name = sqlite ? "SQLite" : roles ? "PG roles" : "PostgreSQL";
  if (MemoryOnly()) {
    for (auto _ : state) state.SetIterationTime(1e-9);
    AllFigures().push_back(Figures{engine_name, employees, 0, 0, 0, 0,
                                   0, 0, 0, 0, 0, 0, 0, 0, s.peak_rss_mb});
    state.counters["employees"] = employees;
    state.counters["peak_rss_mb"] = s.peak_rss_mb;
    return;
  }
  std::vector<double> zorve, baseline, plain, bulk, bulk_free, bulk_plain, ratios,
      plain_ratios, bulk_ratios, bulk_free_ratios, bulk_plain_ratios;
  // With ZORVE_BENCH_FLOORS on SQLite only zorve and the bulk copies into
  // NVN are timed (the others are 0).
  const bool floors = sqlite && FloorsOnly();
  const auto ratio = [](double z, double b) { return b > 0 ? z / b : 0; };
  int round = 0;
  for (auto _ : state) {
    // Each round in another order, so that none always goes first.
    double z = 0, b = 0, p = 0, c = 0, cf = 0, cp = 0;
    constexpr int kSteps = 6;
    const int order = round++ % kSteps;
    for (int step = 0; step < kSteps; ++step) {
      const int which = (order + step) % kSteps;
      if (which == 0) z = TimeZorve(s);
      if (which == 1 && !floors) b = TimeBaseline(s, Baseline::kNvn);
      if (which == 2 && sqlite && !floors) p = TimeBaseline(s, Baseline::kPlain);
      if (which == 3 && sqlite) c = TimeBaseline(s, Baseline::kBulk);
      if (which == 4 && sqlite) cf = TimeBaseline(s, Baseline::kBulkNoChecks);
      if (which == 5 && sqlite && !floors) cp = TimeBaseline(s, Baseline::kBulkPlain);
    }
    state.SetIterationTime(z);
    zorve.push_back(z);
    baseline.push_back(b);
    ratios.push_back(ratio(z, b));
    if (sqlite) {
      plain.push_back(p);
      plain_ratios.push_back(ratio(z, p));
      bulk.push_back(c);
      bulk_ratios.push_back(ratio(z, c));
      bulk_free.push_back(cf);
      bulk_free_ratios.push_back(ratio(z, cf));
      bulk_plain.push_back(cp);
      bulk_plain_ratios.push_back(ratio(z, cp));
    }
  }
  const Figures f{engine_name,
                  employees,
                  s.records,
                  Median(zorve),
                  Median(baseline),
                  Median(ratios),
                  sqlite ? Median(plain) : 0,
                  sqlite ? Median(plain_ratios) : 0,
                  sqlite ? Median(bulk) : 0,
                  sqlite ? Median(bulk_ratios) : 0,
                  sqlite ? Median(bulk_free) : 0,
                  sqlite ? Median(bulk_free_ratios) : 0,
                  sqlite ? Median(bulk_plain) : 0,
                  sqlite ? Median(bulk_plain_ratios) : 0,
                  s.peak_rss_mb};
  AllFigures().push_back(f);
  state.counters["employees"] = employees;
  state.counters["records"] = static_cast<double>(s.records);
  state.counters["zorve_ms"] = f.zorve_s * 1000;
  state.counters["baseline_ms"] = f.baseline_s * 1000;
  state.counters["ratio"] = f.ratio;
  if (sqlite) {
    state.counters["plain_ms"] = f.plain_s * 1000;
    state.counters["ratio_plain"] = f.ratio_plain;
    state.counters["bulk_ms"] = f.bulk_s * 1000;
    state.counters["ratio_bulk"] = f.ratio_bulk;
    state.counters["bulk_nc_ms"] = f.bulk_free_s * 1000;
    state.counters["ratio_bulk_nc"] = f.ratio_bulk_free;
    state.counters["bulk_plain_ms"] = f.bulk_plain_s * 1000;
    state.counters["ratio_bulk_plain"] = f.ratio_bulk_plain;
  }
  state.counters["peak_rss_mb"] = f.peak_rss_mb;
}

// Memory only: each engine's peak at each size, its growth from the
// smallest size, and whether 1,000,000 employees stay under the goal.
void PrintMemorySummary() {
  std::printf("\n%-10s %9s %8s %7s\n", "engine", "employees", "peak MB", "growth");
  for (const Figures& f : AllFigures()) {
    std::string growth = "-";
    for (const Figures& base : AllFigures()) {
      if (base.engine == f.engine && base.employees < f.employees) {
        char buf[32];
        std::snprintf(buf, sizeof buf, "%.2f", f.peak_rss_mb / base.peak_rss_mb);
        growth = buf;
        break;
      }
    }
    std::printf("%-10s %9d %8.1f %7s%s\n", f.engine.c_str(), f.employees, f.peak_rss_mb,
                growth.c_str(),
                f.employees == 1000000
                    ? (f.peak_rss_mb <= kPeakGoalMb ? "  (within the goal)" : "  (over the goal)")
                    : "");
  }
  std::printf("peak: resident memory of one `zorve run` in a process of its own; goal at "
              "1,000,000 employees: %.0f MB\n", kPeakGoalMb);
}

void PrintSummary() {
  const auto& all = AllFigures();
  if (all.empty()) return;
  if (MemoryOnly()) {
    PrintMemorySummary();
    return;
  }
  std::printf("\n%-10s %9s %9s %9s %10s %6s %9s %6s %8s %6s %9s %6s %8s %6s %7s %8s\n",
              "engine", "employees", "records", "zorve s", "baseline s", "ratio", "plain s",
              "ratio", "bulk s", "ratio", "bulk nc s", "ratio", "bulk p s", "ratio", "scaling",
              "peak MB");
  for (const Figures& f : all) {
    std::string scaling = "-";
    for (const Figures& base : all) {
      if (base.engine == f.engine && base.employees < f.employees) {
        char buf[32];
        std::snprintf(buf, sizeof buf, "%.2f", f.zorve_s / base.zorve_s);
        scaling = buf;
        break;
      }
    }
    std::printf(
        "%-10s %9d %9lld %9.3f %10.3f %6.3f %9.3f %6.3f %8.3f %6.3f %9.3f %6.3f %8.3f %6.3f "
        "%7s %8.1f\n",
        f.engine.c_str(), f.employees, static_cast<long long>(f.records), f.zorve_s,
        f.baseline_s, f.ratio, f.plain_s, f.ratio_plain, f.bulk_s, f.ratio_bulk,
        f.bulk_free_s, f.ratio_bulk_free, f.bulk_plain_s, f.ratio_bulk_plain, scaling.c_str(),
        f.peak_rss_mb);
  }
  std::printf("baseline: one prepared insert into NVN (SQLite) or one COPY "
              "(PostgreSQL; with roles: by the owner, meeting no trigger, while the run "
              "is a member of zorve_operator's under the guards); plain: into the "
              "checks-free table (SQLite); bulk: one INSERT ... SELECT in key order into NVN, "
              "bulk nc: into NVN with its CHECKs not judged, bulk p: into the checks-free "
              "table (SQLite); 0: not timed (ZORVE_BENCH_FLOORS)\n");
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 2 && std::string(argv[1]) == kMeasureFlag) {
    std::printf("%ld\n", RunAndMeasure(argv + 2));
    return 0;
  }
  // Registered here: the sizes and the rounds come from the environment.
  const char* million = std::getenv("ZORVE_BENCH_MILLION");
  const char* with_roles = std::getenv("ZORVE_BENCH_PG_ROLES");
  const bool roles = with_roles != nullptr && std::string(with_roles) == "1";
  struct Family {
    Engine engine;
    bool roles;
    const char* name;
  };
  std::vector<Family> families = {{Engine::kSqlite, false, "BM_ZorveVsBaseline/sqlite/"},
                                  {Engine::kPostgres, false, "BM_ZorveVsBaseline/postgres/"}};
  // After the plain PostgreSQL ones: the guards stay on the database.
  if (roles) families.push_back({Engine::kPostgres, true, "BM_ZorveVsBaseline/postgres-roles/"});
  for (const Family& family : families) {
    const Engine engine = family.engine;
    const std::string name = family.name;
    std::vector<int> sizes = EmployeeCounts();
    if (million != nullptr && std::string(million) == "1") sizes.push_back(1000000);
    for (int n : sizes) {
      benchmark::RegisterBenchmark((name + std::to_string(n)).c_str(),
                                   BM_ZorveVsBaseline, engine, n, family.roles)
          ->Unit(benchmark::kMillisecond)
          ->UseManualTime()
          ->Iterations(MemoryOnly() ? 1 : PairCount());
    }
  }
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  PrintSummary();
  std::error_code ignored;
  std::filesystem::remove_all(TempFolder(), ignored);
  return 0;
}
