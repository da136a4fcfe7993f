// `zorve approve` and `zorve close` against one plain read of the batch's
// rows in key order,
//   SELECT <every NVN column> FROM NVN WHERE <the batch> ORDER BY CONSECUTIVO
// (each value read as the program reads it, on PostgreSQL streamed a row at
// a time), side by side, alternating the order in each round, on a demo
// database whose November batch a `zorve run` wrote. Between rounds the
// batch is reopened (not timed), so that each round approves and closes it
// again; four eyes are off (one person does it all here).
//
//   zorve_approve_bench                 SQLite, 100,000 employees
//   ZORVE_BENCH_EMPLOYEES=N[,M...]      other employee counts
//   ZORVE_BENCH_MILLION=1               also 1,000,000 employees
//   ZORVE_BENCH_PG=postgresql://...     also on that PostgreSQL database
//                                       (emptied and filled here)
//   ZORVE_BENCH_SQLITE=0                not on SQLite
//   ZORVE_BENCH_PAIRS=N                 rounds timed (default 3)
//   ZORVE_BENCH_KEEP=DIR                keep the databases and use them again
//
// The verbs run as programs of their own (the zorve built alongside): their
// times include starting the program, opening the database and writing
// the register's entry; the read runs on a connection of this program. It
// prints the medians of the times and of the rounds' ratios, and the verbs'
// peak memory.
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
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "bench/support/bench_process.h"
#include "contracts/records.h"
#include "host/db/open.h"
#include "host/db/value_cast.h"
#include "host/demo/demo_database.h"
#include "host/runtime/batch/batch.h"
#include "host/schema/schema.h"
#include "host/schema/schema_builder.h"


namespace {

using namespace zorve::bench;

using namespace zorve;
using namespace zorve::host;

std::vector<std::string> Period(const std::string& verb, const std::string& target) {
  return {verb,     target,  "--tipo", DemoPeriod::kTipo, "--clase", DemoPeriod::kClase,
          "--ano",  DemoPeriod::kAno,  "--mes", DemoPeriod::kMes, "--prd", DemoPeriod::kPrd,
          "--envio", DemoPeriod::kEnvio};
}

void Prepare(Engine engine, Connection& db, const std::string& target, int employees, bool keep) {
  ErrorState err;
  const bool made = keep && HasSchema(db) && CountOf(db, "SELECT COUNT(*) FROM EMP") == employees;
  if (!made) {
    if (engine == Engine::kSqlite) Check(CreateSchema(db, err), err, "schema");
    else EmptyPostgres(db);
    Check(BuildDemoDatabase(db, DemoOptions{employees, 1}, err), err, "demo");
  }
  if (CountOf(db, "SELECT COUNT(*) FROM (SELECT 1 FROM NVN WHERE MES = '11' LIMIT 1) AS n") == 0) {
    std::vector<std::string> run = Period("run", target);
    run.push_back("--quiet");
    RunZorve(run);
  }
  RunZorve({"policy", target, "--four-eyes", "off"});
  // A batch left approved or closed by a kept database's last use.
  const std::string state = std::to_string(
      CountOf(db, "SELECT COUNT(*) FROM LOTE WHERE ESTADO IN ('approved', 'closed')"));
  if (state != "0") {
    std::vector<std::string> reopen = Period("reopen", target);
    reopen.insert(reopen.end(), {"--reason", "benchmark"});
    RunZorve(reopen);
  }
}

struct Figures {
  std::string engine;
  int employees = 0;
  std::int64_t records = 0;
  double read_s = 0, approve_s = 0, close_s = 0, approve_ratio = 0, close_ratio = 0;
  double approve_mb = 0, close_mb = 0;
};

Figures Bench(Engine engine, int employees, const std::string& folder, bool keep) {
  Figures f{engine == Engine::kSqlite ? "SQLite" : "PostgreSQL", employees};
  ErrorState err;
  std::string target;
  std::unique_ptr<Connection> db;
  if (engine == Engine::kSqlite) {
    target = folder + "/approve-" + std::to_string(employees) + ".db";
    db = OpenDatabase(target, std::filesystem::exists(target) ? OpenMode::kExisting : OpenMode::kCreate,
                      err);
  } else {
    target = std::getenv("ZORVE_BENCH_PG");
    db = OpenDatabase(target, OpenMode::kExisting, err);
  }
  Check(db != nullptr, err, "open");
  Prepare(engine, *db, target, employees, keep);

  const BatchKey key{DemoPeriod::kTipo, DemoPeriod::kClase, DemoPeriod::kAno,
                     DemoPeriod::kMes,  DemoPeriod::kPrd,   DemoPeriod::kEnvio};
  std::string columns;
  for (const FieldDef& c : NVN::kFields) columns += (columns.empty() ? "" : ", ") + std::string(c.column);
  std::unique_ptr<Statement> read =
      db->Prepare("SELECT " + columns + " FROM NVN" + BatchCondition(*db) + " ORDER BY CONSECUTIVO",
                  StatementKind::kBuiltScan, err);
  Check(read != nullptr, err, "read");
  auto time_read = [&] {
    const auto start = Clock::now();
    Check(read->Run(BatchValues(key), err), err, "read");
    std::int64_t records = 0;
    std::size_t bytes = 0;
    const int n = read->ColumnCount();
    while (read->Step(err)) {
      for (int i = 0; i < n; ++i) {
        const Value v = read->Column(i);
        if (const auto* s = std::get_if<std::string>(&v)) bytes += s->size();
      }
      ++records;
    }
    Check(err.ok(), err, "read");
    f.records = records;
    if (bytes == 0) Die("read", "no text read");
    return std::chrono::duration<double>(Clock::now() - start).count();
  };
  std::vector<std::string> reopen = Period("reopen", target);
  reopen.insert(reopen.end(), {"--reason", "benchmark"});

  std::vector<double> reads, approves, closes, approve_ratios, close_ratios;
  for (int round = 0; round < PairCount(); ++round) {
    double r = 0;
    Measured a, c;
    // Read first in even rounds, last in odd ones; approve always before close.
    if (round % 2 == 0) r = time_read();
    a = RunZorve(Period("approve", target));
    c = RunZorve(Period("close", target));
    if (round % 2 == 1) r = time_read();
    RunZorve(reopen);
    reads.push_back(r);
    approves.push_back(a.seconds);
    closes.push_back(c.seconds);
    approve_ratios.push_back(a.seconds / r);
    close_ratios.push_back(c.seconds / r);
    f.approve_mb = std::max(f.approve_mb, a.peak_mb);
    f.close_mb = std::max(f.close_mb, c.peak_mb);
  }
  f.read_s = Median(reads);
  f.approve_s = Median(approves);
  f.close_s = Median(closes);
  f.approve_ratio = Median(approve_ratios);
  f.close_ratio = Median(close_ratios);
  read.reset();
  db.reset();
  if (engine == Engine::kSqlite && !keep)
    for (const char* suffix : {"", "-wal", "-shm"}) std::filesystem::remove(target + suffix);
  return f;
}

}  // namespace

int main() {
  const char* kept = std::getenv("ZORVE_BENCH_KEEP");
  const bool keep = kept != nullptr && *kept != '\0';
  std::string folder;
  if (keep) {
    folder = kept;
    std::filesystem::create_directories(folder);
  } else {
    char tmpl[] = "/tmp/zorve-approve-bench-XXXXXX";
    const char* made = mkdtemp(tmpl);
    if (made == nullptr) Die("temporary folder", "cannot make one");
    folder = made;
  }
  std::vector<Figures> all;
  std::vector<Engine> engines;
  if (const char* s = std::getenv("ZORVE_BENCH_SQLITE"); !s || std::string(s) != "0")
    engines.push_back(Engine::kSqlite);
  if (std::getenv("ZORVE_BENCH_PG")) engines.push_back(Engine::kPostgres);
  for (Engine engine : engines) {
    for (int n : EmployeeCounts()) {
      all.push_back(Bench(engine, n, folder, keep));
      std::fprintf(stderr, "%s %d employees done\n", all.back().engine.c_str(), n);
    }
  }
  std::printf("%-10s %9s %9s %8s %10s %6s %8s %8s %6s %8s\n", "engine", "employees", "records",
              "read s", "approve s", "ratio", "peak MB", "close s", "ratio", "peak MB");
  for (const Figures& f : all) {
    std::printf("%-10s %9d %9lld %8.3f %10.3f %6.2f %8.1f %8.3f %6.2f %8.1f\n", f.engine.c_str(),
                f.employees, static_cast<long long>(f.records), f.read_s, f.approve_s,
                f.approve_ratio, f.approve_mb, f.close_s, f.close_ratio, f.close_mb);
  }
  std::printf("read: one SELECT of every NVN column of the batch ORDER BY CONSECUTIVO, each value "
              "read; approve, close: the zorve programs (count, total and digest in one read)\n");
  if (!keep) {
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
  }
  return 0;
}
