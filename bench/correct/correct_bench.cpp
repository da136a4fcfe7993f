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
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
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

extern char** environ;

namespace {

using namespace zorve;
using namespace zorve::host;
using Clock = std::chrono::steady_clock;

[[noreturn]] void Die(const std::string& what, const std::string& why) {
  std::fprintf(stderr, "%s: %s\n", what.c_str(), why.c_str());
  std::exit(1);
}

int EnvInt(const char* name, int fallback) {
  const char* v = std::getenv(name);
  return v && std::atoi(v) > 0 ? std::atoi(v) : fallback;
}

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  const std::size_t n = v.size();
  return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

struct Timed {
  double seconds = 0;
  long peak_kb = 0;
};

// Runs zorve with `args`, its output to /dev/null: its time and peak
// resident memory. Exit 0 (or 6, a run that logged problems) is success.
Timed Zorve(std::vector<std::string> args) {
  args.insert(args.begin(), ZORVE_CLI_PATH);
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  const auto start = Clock::now();
  pid_t pid;
  if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0)
    Die(args[1], "cannot start " + args[0]);
  posix_spawn_file_actions_destroy(&actions);
  int status = 0;
  struct rusage usage {};
  if (wait4(pid, &status, 0, &usage) != pid) Die(args[1], "lost zorve");
  Timed t;
  t.seconds = std::chrono::duration<double>(Clock::now() - start).count();
  t.peak_kb = usage.ru_maxrss;
  if (!WIFEXITED(status) || (WEXITSTATUS(status) != 0 && WEXITSTATUS(status) != 6))
    Die(args[1], "zorve failed (exit " + std::to_string(WEXITSTATUS(status)) + ")");
  return t;
}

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
  const int employees = EnvInt("ZORVE_BENCH_EMPLOYEES", 100000);
  const int pairs = EnvInt("ZORVE_BENCH_PAIRS", 3);
  const char* pg = std::getenv("ZORVE_BENCH_PG");
  const char* dir = std::getenv("ZORVE_BENCH_DIR");
  const std::string target =
      pg && *pg ? std::string(pg)
                : (std::filesystem::path(dir && *dir ? dir : "/tmp") /
                   ("zorve-correct-bench-" + std::to_string(::getpid()) + ".db"))
                      .string();
  Zorve({"demo", target, "--employees", std::to_string(employees)});
  Zorve(Batch("run", target, DemoPeriod::kMes, DemoPeriod::kEnvio, {"--quiet"}));
  Zorve({"policy", target, "--four-eyes", "off"});
  Zorve(Batch("approve", target, DemoPeriod::kMes, DemoPeriod::kEnvio));
  Zorve(Batch("close", target, DemoPeriod::kMes, DemoPeriod::kEnvio));
  {
    ErrorState err;
    std::unique_ptr<Connection> db = OpenDatabase(target, OpenMode::kExisting, err);
    if (!db ||
        !db->ExecuteScript("UPDATE NVDJ SET CANTIDAD = CANTIDAD + 300 WHERE ID % 100 = 1", err))
      Die("the change of the inputs", err.text + " " + err.driver_text);
  }
  std::vector<double> dry, correct;
  long dry_peak = 0, correct_peak = 0;
  auto dry_run = [&] {
    const Timed t = Zorve(Batch("run", target, DemoPeriod::kMes, "09", {"--dry-run", "--quiet"}));
    dry.push_back(t.seconds);
    dry_peak = std::max(dry_peak, t.peak_kb);
    std::printf("  dry run  %8.2f s  %6ld MB\n", t.seconds, t.peak_kb / 1024);
  };
  auto correction = [&] {
    const Timed t = Zorve(Batch("correct", target, DemoPeriod::kMes, DemoPeriod::kEnvio,
                                {"--into", "2026-12-01/02"}));
    correct.push_back(t.seconds);
    correct_peak = std::max(correct_peak, t.peak_kb);
    std::printf("  correct  %8.2f s  %6ld MB\n", t.seconds, t.peak_kb / 1024);
    Zorve(Batch("reverse", target, "12", "02"));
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
              Median(dry), Median(correct), Median(correct) / Median(dry), dry_peak / 1024,
              correct_peak / 1024);
  if (!(pg && *pg)) {
    std::error_code ec;
    for (const char* suffix : {"", "-wal", "-shm"})
      std::filesystem::remove(target + suffix, ec);
  }
  return 0;
}
