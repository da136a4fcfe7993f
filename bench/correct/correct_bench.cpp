// zorve correct against a dry run of the same period, side by side on one
// demo database, alternated: dry run, correct, correct, dry run, ... with
// November closed and 1% of its production rows changed since (the first
// of every hundred rows of the structure the run reads, raised by 300
// units), so that each correct pays the difference into December's batch
// 02 (taken away again, untimed, before the next). Both run as the zorve
// program; the peak resident memory of each is its process's own.
//
//   zorve_correct_bench               SQLite, 100,000 employees
//   ZORVE_BENCH_EMPLOYEES=N           another employee count
//   ZORVE_BENCH_PG=postgresql://...   on that PostgreSQL database instead
//                                     (it must hold no zorve schema)
//   ZORVE_BENCH_PAIRS=N               rounds (default 3)
//   ZORVE_BENCH_DIR=DIR               where SQLite's database goes
//                                     (default /tmp; removed at the end)
//
// It prints each round's times, the medians, their ratio and the peaks.
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "bench/support/bench_process.h"
#include "host/db/open.h"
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

}  // namespace

int main() {
  const int employees = EmployeeCounts().front();
  const int pairs = PairCount();
  const char* pg = std::getenv("ZORVE_BENCH_PG");
  const char* dir = std::getenv("ZORVE_BENCH_DIR");
  const std::string target =
      pg && *pg ? std::string(pg)
                : (std::filesystem::path(dir && *dir ? dir : "/tmp") /
                   ("zorve-correct-bench-" + std::to_string(::getpid()) + ".db"))
                      .string();
  RunZorve({"demo", target, "--employees", std::to_string(employees)});
  RunZorve(Batch("run", target, DemoPeriod::kMes, DemoPeriod::kEnvio, {"--quiet"}));
  RunZorve({"policy", target, "--four-eyes", "off"});
  RunZorve(Batch("approve", target, DemoPeriod::kMes, DemoPeriod::kEnvio));
  RunZorve(Batch("close", target, DemoPeriod::kMes, DemoPeriod::kEnvio));
  {
    ErrorState err;
    std::unique_ptr<Connection> db = OpenDatabase(target, OpenMode::kExisting, err);
    if (!db ||
        !db->ExecuteScript("UPDATE NVDJ SET CANTIDAD = CANTIDAD + 300 WHERE ID % 100 = 1", err))
      Die("the change of the inputs", err.text + " " + err.driver_text);
  }
  std::vector<double> dry, correct;
  double dry_peak = 0, correct_peak = 0;
  auto dry_run = [&] {
    const Measured t =
        RunZorve(Batch("run", target, DemoPeriod::kMes, "09", {"--dry-run", "--quiet"}));
    dry.push_back(t.seconds);
    dry_peak = std::max(dry_peak, t.peak_mb);
    std::printf("  dry run  %8.2f s  %6ld MB\n", t.seconds, static_cast<long>(t.peak_mb));
  };
  auto correction = [&] {
    const Measured t = RunZorve(Batch("correct", target, DemoPeriod::kMes, DemoPeriod::kEnvio,
                                {"--into", "2026-12-01/02"}));
    correct.push_back(t.seconds);
    correct_peak = std::max(correct_peak, t.peak_mb);
    std::printf("  correct  %8.2f s  %6ld MB\n", t.seconds, static_cast<long>(t.peak_mb));
    RunZorve(Batch("reverse", target, "12", "02"));
  };
  std::printf("zorve correct against a dry run, %d employees, %s\n", employees,
              pg && *pg ? "PostgreSQL" : "SQLite");
  for (int i = 0; i < pairs; ++i) {
    if (i % 2 == 0) {
      dry_run();
      correction();
    } else {
      correction();
      dry_run();
    }
  }
  std::printf("median: dry run %.2f s, correct %.2f s: %.2fx; peak %ld MB and %ld MB\n",
              Median(dry), Median(correct), Median(correct) / Median(dry),
              static_cast<long>(dry_peak), static_cast<long>(correct_peak));
  if (!(pg && *pg)) {
    std::error_code ec;
    for (const char* suffix : {"", "-wal", "-shm"})
      std::filesystem::remove(target + suffix, ec);
  }
  return 0;
}
