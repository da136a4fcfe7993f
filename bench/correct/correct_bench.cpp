// zorve correct against a dry run of the same period, side by side on one
// demo database, alternated: dry run, correct, correct, dry run, ... with
// November closed and 1% of its production rows changed since (the first
// of every hundred rows of the structure the run reads, raised by 300
// units), so that each correct pays the difference into December's batch
// 02 (taken away again, untimed, before the next). Both run as the zorve
// program; the peak resident memory of each is its process's own.
//
//   zorve_correct_bench                 SQLite, 100,000 employees
//   ZORVE_BENCH_EMPLOYEES=N[,M...]      other employee counts
//   ZORVE_BENCH_MILLION=1               also 1,000,000 employees
//   ZORVE_BENCH_PG=postgresql://...     also on that PostgreSQL database
//                                       (emptied and filled here)
//   ZORVE_BENCH_SQLITE=0                not on SQLite
//   ZORVE_BENCH_PAIRS=N                 rounds (default 3)
//   ZORVE_BENCH_DIR=DIR                 where SQLite's databases go
//                                       (default /tmp; removed at the end)
//   ZORVE_BENCH_KEEP=1                  keep the SQLite databases there and
//                                       use them again (made once per count);
//                                       a PostgreSQL database that holds the
//                                       demo of the count, November closed,
//                                       is used as it is
//
// It prints each round's times, and per engine and count the medians,
// their ratio and the peaks.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "bench/support/bench_process.h"
#include "host/db/open.h"
#include "host/db/value_cast.h"
#include "host/demo/demo_database.h"

namespace {

using namespace zorve;
using namespace zorve::bench;

std::vector<std::string> Batch(const std::string& verb, const std::string& target,
                               const char* mes, const char* envio,
                               std::vector<std::string> extra = {}) {
  std::vector<std::string> a = {verb,    target, "--tipo", DemoPeriod::kTipo, "--clase",
                                DemoPeriod::kClase, "--ano", DemoPeriod::kAno, "--mes", mes,
                                "--prd", DemoPeriod::kPrd, "--envio", envio};
  a.insert(a.end(), extra.begin(), extra.end());
  return a;
}

// The demo of `employees` (a new SQLite file, or the PostgreSQL database
// emptied), November run, approved and closed, then 1% of its production
// rows changed.
void Prepare(const std::string& target, int employees, bool postgres) {
  if (postgres) {
    ErrorState err;
    std::unique_ptr<Connection> db = OpenDatabase(target, OpenMode::kExisting, err);
    Check(db != nullptr, err, "the PostgreSQL database");
    EmptyPostgres(*db);
    Check(BuildDemoDatabase(*db, DemoOptions{employees, 1}, err), err, "demo");
  } else {
    RunZorve({"demo", target, "--employees", std::to_string(employees)});
  }
  RunZorve(Batch("run", target, DemoPeriod::kMes, DemoPeriod::kEnvio, {"--quiet"}));
  RunZorve({"policy", target, "--four-eyes", "off"});
  RunZorve(Batch("approve", target, DemoPeriod::kMes, DemoPeriod::kEnvio));
  RunZorve(Batch("close", target, DemoPeriod::kMes, DemoPeriod::kEnvio));
  ErrorState err;
  std::unique_ptr<Connection> db = OpenDatabase(target, OpenMode::kExisting, err);
  Check(db && db->ExecuteScript("UPDATE NVDJ SET CANTIDAD = CANTIDAD + 300 WHERE ID % 100 = 1",
                                err),
        err, "the change of the inputs");
}

// Whether `target` holds the demo of `employees` with November closed (as
// Prepare leaves it).
bool Prepared(const std::string& target, int employees) {
  ErrorState err;
  std::unique_ptr<Connection> db = OpenDatabase(target, OpenMode::kExisting, err);
  if (!db) return false;
  std::unique_ptr<Statement> st = db->Prepare(
      "SELECT (SELECT COUNT(*) FROM EMP), (SELECT COUNT(*) FROM LOTE WHERE MES = '11' AND "
      "ESTADO = 'closed')",
      err);
  if (!st || !st->Run({}, err) || !st->Step(err)) return false;
  return IntOf(st->Column(0)) == employees && IntOf(st->Column(1)) == 1;
}

void Measure(const std::string& target, const char* engine, int employees) {
  std::vector<double> dry, correct;
  double dry_peak = 0, correct_peak = 0;
  auto dry_run = [&] {
    const Measured t =
        RunZorve(Batch("run", target, DemoPeriod::kMes, "09", {"--dry-run", "--quiet"}));
    dry.push_back(t.seconds);
    dry_peak = std::max(dry_peak, t.peak_mb);
    std::printf("  dry run  %8.2f s  %6.0f MB\n", t.seconds, t.peak_mb);
  };
  auto correction = [&] {
    const Measured t = RunZorve(Batch("correct", target, DemoPeriod::kMes, DemoPeriod::kEnvio,
                                      {"--into", "2026-12-01/02"}));
    correct.push_back(t.seconds);
    correct_peak = std::max(correct_peak, t.peak_mb);
    std::printf("  correct  %8.2f s  %6.0f MB\n", t.seconds, t.peak_mb);
    RunZorve(Batch("reverse", target, "12", "02"));
  };
  std::printf("zorve correct against a dry run, %d employees, %s\n", employees, engine);
  std::fflush(stdout);
  for (int i = 0; i < PairCount(); ++i) {
    if (i % 2 == 0) {
      dry_run();
      correction();
    } else {
      correction();
      dry_run();
    }
    std::fflush(stdout);
  }
  std::printf("%s, %d employees: median dry run %.2f s, correct %.2f s: %.2fx; peak %.0f MB "
              "and %.0f MB\n",
              engine, employees, Median(dry), Median(correct), Median(correct) / Median(dry),
              dry_peak, correct_peak);
  std::fflush(stdout);
}

}  // namespace

int main() {
  const char* pg = std::getenv("ZORVE_BENCH_PG");
  const char* sqlite = std::getenv("ZORVE_BENCH_SQLITE");
  const char* dir = std::getenv("ZORVE_BENCH_DIR");
  const char* keep = std::getenv("ZORVE_BENCH_KEEP");
  const bool kept = keep && std::string(keep) == "1";
  for (int employees : EmployeeCounts()) {
    if (!(sqlite && std::string(sqlite) == "0")) {
      const std::filesystem::path folder = dir && *dir ? dir : "/tmp";
      const std::string target =
          (folder / (kept ? "zorve-correct-bench-" + std::to_string(employees) + ".db"
                          : "zorve-correct-bench-" + std::to_string(::getpid()) + ".db"))
              .string();
      if (!kept || !std::filesystem::exists(target)) Prepare(target, employees, false);
      Measure(target, "SQLite", employees);
      if (!kept) {
        std::error_code ec;
        for (const char* suffix : {"", "-wal", "-shm"})
          std::filesystem::remove(target + suffix, ec);
      }
    }
    if (pg && *pg) {
      if (!kept || !Prepared(pg, employees)) Prepare(pg, employees, true);
      Measure(pg, "PostgreSQL", employees);
    }
  }
  return 0;
}
