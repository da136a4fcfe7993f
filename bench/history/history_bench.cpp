// A year of history: every verb on a batch written after one month of
// batches against the same verb on a batch written after eleven, side by
// side, so that a read or write which grows with the batches already there
// shows as a ratio above 1 of month twelve to month one.
//
// Two databases are made from one demo, with the same inputs: the demo's
// periods go on to December 2026 and the twelve months of 2027 (their CPR
// rows and a month of daily production each, November's copied day by
// day). The young one holds December 2026's batch, written, approved and
// closed: its next batch, January 2027, is month one. The year's holds
// December 2026 to November 2027, each written, approved and closed in
// turn (those verbs' times, once each, are printed as the year's series):
// its next batch, December 2027, is month twelve.
//
// Then each round does, on both databases, each verb in turn: run, report
// (with the previous month to compare with), novelties --by concept,
// approve and close (four eyes off), the young database first in even
// rounds and the year's first in odd ones, so that both meet the same
// cache and the same load; afterwards the batch is reopened and reversed
// (not timed) so that the next round writes it again. The medians of the
// rounds' times are compared.
//
//   zorve_history_bench                 SQLite, 100,000 employees
//   ZORVE_BENCH_EMPLOYEES=N             another employee count
//   ZORVE_BENCH_PG=postgresql://...     also on PostgreSQL: the year's
//   ZORVE_BENCH_PG_YOUNG=postgresql://...  and the young database (both
//                                       emptied and filled here)
//   ZORVE_BENCH_SQLITE=0                not on SQLite
//   ZORVE_BENCH_PAIRS=N                 rounds (default 3)
//   ZORVE_BENCH_CLI=PATH                the zorve program timed (default:
//                                       the one built alongside), e.g. an
//                                       older build for figures before a
//                                       change
//   ZORVE_BENCH_KEEP=DIR                keep the databases and use them
//                                       again (SQLite's in DIR, PostgreSQL's
//                                       as they are) when they hold what
//                                       they should
//
// The verbs run as programs of their own, so their times include starting
// the program.
#include <array>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "bench/support/bench_process.h"
#include "host/db/open.h"
#include "host/db/transaction.h"
#include "host/db/value_cast.h"
#include "host/demo/demo_database.h"
#include "host/schema/schema.h"
#include "host/schema/schema_builder.h"

namespace {

using namespace zorve;
using namespace zorve::host;
using namespace zorve::bench;

int EnvInt(const char* name, int fallback) {
  const char* v = std::getenv(name);
  return v && std::atoi(v) > 0 ? std::atoi(v) : fallback;
}

double Time(const std::vector<std::string>& args) { return RunZorve(args).seconds; }

struct Month {
  int year, month;
};

std::string Two(int n) {
  char buf[8];
  std::snprintf(buf, sizeof buf, "%02d", n);
  return buf;
}

std::vector<std::string> Period(const std::string& verb, const std::string& target, Month m) {
  return {verb,    target, "--tipo", DemoPeriod::kTipo,          "--clase", DemoPeriod::kClase,
          "--ano", std::to_string(m.year), "--mes", Two(m.month), "--prd",   DemoPeriod::kPrd,
          "--envio", DemoPeriod::kEnvio};
}

int DaysIn(Month m) {
  static const int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  const bool leap = m.year % 4 == 0 && (m.year % 100 != 0 || m.year % 400 == 0);
  return days[m.month - 1] + (m.month == 2 && leap);
}

// The demo's periods carried on to `months`: each one's CPR row (when
// missing) and November's production, day by day, in its own days.
void AddMonths(Connection& db, const std::vector<Month>& months) {
  ErrorState err;
  struct Novelty {
    std::string indice, codigo, descripcion;
    int day;
    double cantidad;
  };
  std::vector<Novelty> november;
  {
    std::unique_ptr<Statement> st =
        db.Prepare("SELECT INDICE, CODIGO, FECHA, DESCRIPCION, CANTIDAD FROM NVDJ",
                   StatementKind::kBuiltQuery, err);
    Check(st && st->Run({}, err), err, "NVDJ");
    while (st->Step(err))
      november.push_back({TextOf(st->Column(0)), TextOf(st->Column(1)), TextOf(st->Column(3)),
                          std::atoi(TextOf(st->Column(2)).substr(8, 2).c_str()),
                          RealOf(st->Column(4))});
    Check(err.ok(), err, "NVDJ");
  }
  std::unique_ptr<Statement> has_cpr = db.Prepare(
      "SELECT COUNT(*) FROM CPR WHERE TIPO_NOM = " + db.Placeholder(1) + " AND CLASE_NOM = " +
          db.Placeholder(2) + " AND ANO = " + db.Placeholder(3) + " AND MES = " +
          db.Placeholder(4) + " AND PRD = " + db.Placeholder(5),
      StatementKind::kBuiltQuery, err);
  Check(has_cpr != nullptr, err, "prepare");
  std::unique_ptr<Statement> cpr = db.Prepare(
      "INSERT INTO CPR (TIPO_NOM, CLASE_NOM, ANO, MES, PRD, DESCRIPCION, FECHA_INICIO, "
      "FECHA_FIN, FRECUENCIA) VALUES (" +
          db.Placeholder(1) + ", " + db.Placeholder(2) + ", " + db.Placeholder(3) + ", " +
          db.Placeholder(4) + ", " + db.Placeholder(5) + ", " + db.Placeholder(6) + ", " +
          db.Placeholder(7) + ", " + db.Placeholder(8) + ", 'M')",
      StatementKind::kBuiltQuery, err);
  Check(cpr != nullptr, err, "prepare");
  std::unique_ptr<Statement> nvdj = db.Prepare(
      "INSERT INTO NVDJ (INDICE, CODIGO, FECHA, DESCRIPCION, CANTIDAD) VALUES (" +
          db.Placeholder(1) + ", " + db.Placeholder(2) + ", " + db.Placeholder(3) + ", " +
          db.Placeholder(4) + ", " + db.Placeholder(5) + ")",
      StatementKind::kBuiltQuery, err);
  Check(nvdj != nullptr, err, "prepare");
  const bool ok = InTransaction(db, err, [&] {
    for (Month m : months) {
      const std::string ym = std::to_string(m.year) + "-" + Two(m.month) + "-";
      const std::vector<Value> row = {
          Value{std::string(DemoPeriod::kTipo)}, Value{std::string(DemoPeriod::kClase)},
          Value{std::to_string(m.year)},         Value{Two(m.month)},
          Value{std::string(DemoPeriod::kPrd)},  Value{"Mes " + ym.substr(0, 7)},
          Value{ym + "01"},                      Value{ym + Two(DaysIn(m))}};
      std::int64_t present = 0;
      if (!has_cpr->Run({row.data(), 5}, err)) return false;
      while (has_cpr->Step(err)) present = IntOf(has_cpr->Column(0));
      if (!err.ok() || (present == 0 && !cpr->Run(row, err))) return false;
      for (const Novelty& n : november) {
        if (n.day > DaysIn(m)) continue;
        const std::vector<Value> values = {Value{n.indice}, Value{n.codigo},
                                           Value{ym + Two(n.day)}, Value{n.descripcion},
                                           Value{n.cantidad}};
        if (!nvdj->Run(values, err)) return false;
      }
    }
    return true;
  });
  Check(ok, err, "the months' periods and production");
}

constexpr int kVerbs = 5;
constexpr const char* kVerbNames[kVerbs] = {"run", "report", "novelties", "approve", "close"};
using Times = std::array<double, kVerbs>;

// The months of the demo's periods carried on: December 2026, then 2027.
std::vector<Month> AllMonths() {
  std::vector<Month> months = {{2026, 12}};
  for (int m = 1; m <= 12; ++m) months.push_back({2027, m});
  return months;
}

std::vector<std::string> Report(const std::string& target, Month m, const std::string& folder) {
  std::vector<std::string> a = Period("report", target, m);
  a.insert(a.end(), {"--html", folder + "/history-report.html"});
  return a;
}

std::vector<std::string> Novelties(const std::string& target, Month m) {
  std::vector<std::string> a = Period("novelties", target, m);
  a.insert(a.end(), {"--by", "concept"});
  return a;
}

// The verb `v` on month `m` of `target`, timed.
double TimeVerb(int v, const std::string& target, Month m, const std::string& folder) {
  switch (v) {
    case 0: {
      std::vector<std::string> run = Period("run", target, m);
      run.push_back("--quiet");
      return Time(run);
    }
    case 1:
      return Time(Report(target, m, folder));
    case 2:
      return Time(Novelties(target, m));
    case 3:
      return Time(Period("approve", target, m));
    default:
      return Time(Period("close", target, m));
  }
}

// Takes month `m`'s closed batch away again (reopened, then reversed).
void Undo(const std::string& target, Month m) {
  std::vector<std::string> reopen = Period("reopen", target, m);
  reopen.insert(reopen.end(), {"--reason", "benchmark"});
  Time(reopen);
  Time(Period("reverse", target, m));
}

struct Database {
  std::string target;
  std::size_t written = 0;  // months of AllMonths() written, approved and closed
};

// Makes `d` (emptied first unless `keep` finds it holding its months): the
// demo, every month's inputs, and its first `d.written` months written,
// approved and closed, their times into `series` when given.
void Make(Engine engine, Database& d, int employees, bool keep, const std::string& folder,
          std::vector<Times>* series) {
  ErrorState err;
  const std::vector<Month> months = AllMonths();
  {
    const OpenMode mode = engine == Engine::kSqlite && !std::filesystem::exists(d.target)
                              ? OpenMode::kCreate
                              : OpenMode::kExisting;
    std::unique_ptr<Connection> db = OpenDatabase(d.target, mode, err);
    Check(db != nullptr, err, "open");
    if (keep && HasSchema(*db) &&
        CountOf(*db, "SELECT COUNT(*) FROM EMP") == employees &&
        CountOf(*db, "SELECT COUNT(*) FROM LOTE WHERE ESTADO = 'closed'") ==
            static_cast<std::int64_t>(d.written) &&
        CountOf(*db, "SELECT COUNT(*) FROM (SELECT DISTINCT ANO, MES FROM NVN) AS b") ==
            static_cast<std::int64_t>(d.written)) {
      std::fprintf(stderr, "%s kept\n", d.target.c_str());
      return;
    }
    if (engine == Engine::kSqlite) {
      db.reset();
      for (const char* suffix : {"", "-wal", "-shm"}) std::filesystem::remove(d.target + suffix);
      db = OpenDatabase(d.target, OpenMode::kCreate, err);
      Check(db != nullptr, err, "open");
      Check(CreateSchema(*db, err), err, "schema");
    } else {
      EmptyPostgres(*db);
    }
    Check(BuildDemoDatabase(*db, DemoOptions{employees, 1}, err), err, "demo");
    AddMonths(*db, months);
    Check(db->ExecuteScript("ANALYZE", err), err, "analyze");
  }
  Time({"policy", d.target, "--four-eyes", "off"});
  for (std::size_t i = 0; i < d.written; ++i) {
    Times t{};
    for (int v = 0; v < kVerbs; ++v) t[v] = TimeVerb(v, d.target, months[i], folder);
    if (series && i > 0) series->push_back(t);
    std::fprintf(stderr, "%s %d-%02d written\n", d.target.c_str(), months[i].year,
                 months[i].month);
  }
}

struct Result {
  std::string engine;
  std::vector<Times> series;         // the year's months as it was written
  std::vector<Times> young, old;     // each round's times
};

Result Bench(Engine engine, int employees, const std::string& folder, bool keep) {
  Result r{engine == Engine::kSqlite ? "SQLite" : "PostgreSQL", {}, {}, {}};
  const std::vector<Month> months = AllMonths();
  Database young{"", 1}, old{"", months.size() - 1};
  if (engine == Engine::kSqlite) {
    young.target = folder + "/history-young-" + std::to_string(employees) + ".db";
    old.target = folder + "/history-year-" + std::to_string(employees) + ".db";
  } else {
    old.target = std::getenv("ZORVE_BENCH_PG");
    young.target = std::getenv("ZORVE_BENCH_PG_YOUNG");
  }
  Make(engine, young, employees, keep, folder, nullptr);
  Make(engine, old, employees, keep, folder, &r.series);
  const Month first = months[young.written], twelfth = months[old.written];
  for (int round = 0; round < PairCount(); ++round) {
    Times y{}, o{};
    for (int v = 0; v < kVerbs; ++v) {
      if (round % 2 == 0) y[v] = TimeVerb(v, young.target, first, folder);
      o[v] = TimeVerb(v, old.target, twelfth, folder);
      if (round % 2 == 1) y[v] = TimeVerb(v, young.target, first, folder);
    }
    r.young.push_back(y);
    r.old.push_back(o);
    Undo(young.target, first);
    Undo(old.target, twelfth);
    std::fprintf(stderr, "%s round %d done\n", r.engine.c_str(), round + 1);
  }
  if (engine == Engine::kSqlite && !keep)
    for (const std::string& t : {young.target, old.target})
      for (const char* suffix : {"", "-wal", "-shm"}) std::filesystem::remove(t + suffix);
  std::filesystem::remove(folder + "/history-report.html");
  return r;
}

}  // namespace

int main() {
  const int employees = EnvInt("ZORVE_BENCH_EMPLOYEES", 100000);
  const char* kept = std::getenv("ZORVE_BENCH_KEEP");
  const bool keep = kept != nullptr && *kept != '\0';
  std::string folder = keep ? kept : "/tmp";
  std::filesystem::create_directories(folder);
  std::vector<Engine> engines;
  if (const char* s = std::getenv("ZORVE_BENCH_SQLITE"); !s || std::string(s) != "0")
    engines.push_back(Engine::kSqlite);
  if (std::getenv("ZORVE_BENCH_PG")) {
    if (!std::getenv("ZORVE_BENCH_PG_YOUNG"))
      Die("ZORVE_BENCH_PG", "needs ZORVE_BENCH_PG_YOUNG, a second database for month one");
    engines.push_back(Engine::kPostgres);
  }
  std::vector<Result> all;
  for (Engine engine : engines) all.push_back(Bench(engine, employees, folder, keep));

  std::printf("%d employees; seconds\n", employees);
  for (const Result& r : all) {
    std::printf("\n%s, the year as it was written (once each, after the months before it)\n",
                r.engine.c_str());
    std::printf("%5s", "month");
    for (const char* v : kVerbNames) std::printf(" %10s", v);
    std::printf("\n");
    for (std::size_t i = 0; i < r.series.size(); ++i) {
      std::printf("%5zu", i + 1);
      for (double t : r.series[i]) std::printf(" %10.3f", t);
      std::printf("\n");
    }
    std::printf("\n%s, month one and month twelve side by side, %zu rounds alternated\n",
                r.engine.c_str(), r.young.size());
    std::printf("%-16s", "");
    for (const char* v : kVerbNames) std::printf(" %10s", v);
    std::printf("\n");
    for (std::size_t i = 0; i < r.young.size(); ++i) {
      std::printf("%-16s", ("round " + std::to_string(i + 1) + " m12/m1").c_str());
      for (int v = 0; v < kVerbs; ++v) std::printf(" %10.2f", r.old[i][v] / r.young[i][v]);
      std::printf("\n");
    }
    Times y{}, o{};
    for (int v = 0; v < kVerbs; ++v) {
      std::vector<double> ys, os;
      for (std::size_t i = 0; i < r.young.size(); ++i) {
        ys.push_back(r.young[i][v]);
        os.push_back(r.old[i][v]);
      }
      y[v] = Median(ys);
      o[v] = Median(os);
    }
    std::printf("%-16s", "month 1 median");
    for (double t : y) std::printf(" %10.3f", t);
    std::printf("\n%-16s", "month 12 median");
    for (double t : o) std::printf(" %10.3f", t);
    std::printf("\n%-16s", "12/1 medians");
    for (int v = 0; v < kVerbs; ++v) std::printf(" %10.2f", o[v] / y[v]);
    // Each round's two times were taken one right after the other, under
    // the same load: the median of their ratios.
    std::printf("\n%-16s", "median of 12/1");
    for (int v = 0; v < kVerbs; ++v) {
      std::vector<double> ratios;
      for (std::size_t i = 0; i < r.young.size(); ++i) ratios.push_back(r.old[i][v] / r.young[i][v]);
      std::printf(" %10.2f", Median(ratios));
    }
    std::printf("\n");
  }
  return 0;
}
