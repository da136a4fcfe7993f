// `zorve report` and `zorve novelties --by concept` against the least a
// database can do for the same batch: one grouped scan of it,
//   SELECT CONCEPTO, COUNT(*), SUM(VALOR) FROM NVN WHERE <the batch> GROUP BY CONCEPTO
// side by side, alternating the order in each round, on a demo database
// whose November batch a `zorve run` wrote and whose October batch is a
// copy of it with every tenth employee's values doubled (those whose code
// ends in 1, all paid: the demo excludes those ending in 0), so that the
// report has a previous period to compare with and changes to find.
//
//   zorve_report_bench                  SQLite, 100,000 employees
//   ZORVE_BENCH_EMPLOYEES=N[,M...]      other employee counts
//   ZORVE_BENCH_MILLION=1               also 1,000,000 employees
//   ZORVE_BENCH_PG=postgresql://...     also on that PostgreSQL database
//                                       (emptied and filled here)
//   ZORVE_BENCH_SQLITE=0                not on SQLite
//   ZORVE_BENCH_PAIRS=N                 rounds timed (default 3)
//   ZORVE_BENCH_CLI=PATH                the zorve program timed (default:
//                                       the one built alongside)
//   ZORVE_BENCH_APPROVED=1              November approved first (four eyes
//                                       off), so that the verbs take its
//                                       kept digest instead of reading the
//                                       records for its fingerprint; it is
//                                       reopened afterwards
//   ZORVE_BENCH_KEEP=DIR                keep the databases and use them again:
//                                       SQLite's as DIR/report-N.db, the
//                                       PostgreSQL one as it is
//
// A kept database (or one made by `zorve demo DB --employees N`) is only
// filled when it does not hold N employees, and November's and October's
// batches are only written when it has none.
//
// The verbs run as programs of their own (the zorve built alongside), so
// their times include starting the program and their peak resident memory
// is theirs alone; the scan runs on a connection of this program. It prints
// the medians of the times and of the rounds' ratios, and the verbs' peak
// memory.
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

// Empties every table of the schema (making it when missing).
struct Figures {
  std::string engine;
  int employees = 0;
  std::int64_t records = 0;
  double scan_s = 0, report_s = 0, novelties_s = 0, report_ratio = 0, novelties_ratio = 0;
  double report_mb = 0, novelties_mb = 0;
};

// Makes `db` (`target`) hold the demo of `employees` employees with
// November's batch written by a run and October's copied from it; what a
// kept database already holds is not made again.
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
  if (CountOf(db, "SELECT COUNT(*) FROM (SELECT 1 FROM NVN WHERE MES = '10' LIMIT 1) AS n") > 0)
    return;
  // October: November's records again, every tenth employee's doubled.
  const std::string columns =
      "TIPO_NOM, CLASE_NOM, CONSECUTIVO, ENVIO, ANO, MES, PRD, EMPLEADO, CONCEPTO, CANTIDAD, "
      "HORAS, VALOR, FECHA_FIN, UNIDAD, DEPARTAMENTO, SUCURSAL, FRECUENCIA, OBSERVACION, FECHA, "
      "CENTRO_COSTO, CARGO, SECCION, PROYECTO, GRUPO";
  std::string select = columns;
  select.replace(select.find(" MES,"), 5, " '10',");
  select.replace(select.find(" VALOR,"), 7,
                 " CASE WHEN EMPLEADO LIKE '%1' THEN VALOR * 2 ELSE VALOR END,");
  Check(db.ExecuteScript("INSERT INTO NVN (" + columns + ") SELECT " + select +
                             " FROM NVN WHERE MES = '11'",
                         err),
        err, "October's batch");
  if (engine == Engine::kSqlite) Check(db.ExecuteScript("ANALYZE", err), err, "analyze");
  else Check(db.ExecuteScript("ANALYZE NVN", err), err, "analyze");
}

Figures Bench(Engine engine, int employees, const std::string& folder, bool keep) {
  Figures f{engine == Engine::kSqlite ? "SQLite" : "PostgreSQL", employees};
  ErrorState err;
  std::string target;
  std::unique_ptr<Connection> db;
  if (engine == Engine::kSqlite) {
    target = folder + "/report-" + std::to_string(employees) + ".db";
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
  std::unique_ptr<Statement> scan =
      db->Prepare("SELECT CONCEPTO, COUNT(*), SUM(VALOR) FROM NVN" + BatchCondition(*db) +
                      " GROUP BY CONCEPTO",
                  StatementKind::kBuiltQuery, err);
  Check(scan != nullptr, err, "scan");
  auto time_scan = [&] {
    const auto start = Clock::now();
    Check(scan->Run(BatchValues(key), err), err, "scan");
    std::int64_t records = 0;
    while (scan->Step(err)) records += IntOf(scan->Column(1));
    Check(err.ok(), err, "scan");
    f.records = records;
    return std::chrono::duration<double>(Clock::now() - start).count();
  };
  std::vector<std::string> report = Period("report", target);
  report.insert(report.end(), {"--html", folder + "/report.html"});
  std::vector<std::string> novelties = Period("novelties", target);
  novelties.insert(novelties.end(), {"--by", "concept"});

  const char* approved = std::getenv("ZORVE_BENCH_APPROVED");
  const bool approve = approved != nullptr && std::string(approved) == "1";
  if (approve) {
    RunZorve({"policy", target, "--four-eyes", "off"});
    RunZorve(Period("approve", target));
  }
  std::vector<double> scans, reports, noveltieses, report_ratios, novelties_ratios;
  for (int round = 0; round < PairCount(); ++round) {
    double s = 0;
    Measured r, n;
    for (int step = 0; step < 3; ++step) {
      const int which = (round + step) % 3;
      if (which == 0) s = time_scan();
      if (which == 1) r = RunZorve(report);
      if (which == 2) n = RunZorve(novelties);
    }
    scans.push_back(s);
    reports.push_back(r.seconds);
    noveltieses.push_back(n.seconds);
    report_ratios.push_back(r.seconds / s);
    novelties_ratios.push_back(n.seconds / s);
    f.report_mb = std::max(f.report_mb, r.peak_mb);
    f.novelties_mb = std::max(f.novelties_mb, n.peak_mb);
  }
  if (approve) {
    std::vector<std::string> reopen = Period("reopen", target);
    reopen.insert(reopen.end(), {"--reason", "benchmark"});
    RunZorve(reopen);
  }
  f.scan_s = Median(scans);
  f.report_s = Median(reports);
  f.novelties_s = Median(noveltieses);
  f.report_ratio = Median(report_ratios);
  f.novelties_ratio = Median(novelties_ratios);
  scan.reset();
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
    char tmpl[] = "/tmp/zorve-report-bench-XXXXXX";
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
      const Figures& f = all.back();
      std::fprintf(stderr, "%s %d employees done\n", f.engine.c_str(), f.employees);
    }
  }
  std::printf("%-10s %9s %9s %8s %9s %6s %8s %12s %6s %8s\n", "engine", "employees", "records",
              "scan s", "report s", "ratio", "peak MB", "novelties s", "ratio", "peak MB");
  for (const Figures& f : all) {
    std::printf("%-10s %9d %9lld %8.3f %9.3f %6.2f %8.1f %12.3f %6.2f %8.1f\n", f.engine.c_str(),
                f.employees, static_cast<long long>(f.records), f.scan_s, f.report_s,
                f.report_ratio, f.report_mb, f.novelties_s, f.novelties_ratio, f.novelties_mb);
  }
  std::printf("scan: one SELECT CONCEPTO, COUNT(*), SUM(VALOR) ... GROUP BY CONCEPTO of the "
              "batch; report: zorve report --html (with October to compare with); novelties: "
              "zorve novelties --by concept\n");
  std::error_code ignored;
  if (keep) std::filesystem::remove(folder + "/report.html", ignored);
  else std::filesystem::remove_all(folder, ignored);
  return 0;
}
