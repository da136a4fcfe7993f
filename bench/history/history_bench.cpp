// A year of history: twelve monthly batches written one after the other on
// one demo database, and every verb's time at each month, so that a read
// which grows with the batches already there shows as a ratio above 1 of
// month twelve to month one.
//
// The demo is built for November 2026; here its periods go on to December
// 2026 (written first, untimed, so that month one has a previous period to
// compare with) and the twelve months of 2027 (their CPR rows and a month
// of daily production each, November's copied day by day). Each month is
// then, in order: run, report (with the previous month to compare with),
// novelties --by concept, approve and close (four eyes off). The reads
// (report, novelties) are timed ZORVE_BENCH_PAIRS times alternated, their
// median kept; run, approve and close once.
//
//   zorve_history_bench                 SQLite, 100,000 employees
//   ZORVE_BENCH_EMPLOYEES=N             another employee count
//   ZORVE_BENCH_PG=postgresql://...     also on that PostgreSQL database
//                                       (emptied and filled here)
//   ZORVE_BENCH_SQLITE=0                not on SQLite
//   ZORVE_BENCH_PAIRS=N                 rounds of the reads (default 3)
//   ZORVE_BENCH_CLI=PATH                the zorve program timed (default:
//                                       the one built alongside), e.g. an
//                                       older build for figures before a
//                                       change
//   ZORVE_BENCH_DIR=DIR                 where SQLite's database goes
//                                       (default /tmp; removed at the end)
//
// The verbs run as programs of their own, so their times include starting
// the program. It prints each month's times, and month twelve's against
// month one's per verb.
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "host/db/open.h"
#include "host/db/transaction.h"
#include "host/db/value_cast.h"
#include "host/demo/demo_database.h"
#include "host/schema/schema.h"
#include "host/schema/schema_builder.h"

extern char** environ;

namespace {

using namespace zorve;
using namespace zorve::host;
using Clock = std::chrono::steady_clock;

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

int EnvInt(const char* name, int fallback) {
  const char* v = std::getenv(name);
  return v && std::atoi(v) > 0 ? std::atoi(v) : fallback;
}

std::string Cli() {
  const char* cli = std::getenv("ZORVE_BENCH_CLI");
  return cli && *cli ? cli : ZORVE_CLI_PATH;
}

// Runs zorve with `args`, its output to /dev/null; its time in seconds.
// Exit 0 (or 6, a run that logged problems) is success.
double RunZorve(std::vector<std::string> args) {
  args.insert(args.begin(), Cli());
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
  if (waitpid(pid, &status, 0) != pid) Die(args[1], "lost zorve");
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  if (!WIFEXITED(status) || (WEXITSTATUS(status) != 0 && WEXITSTATUS(status) != 6))
    Die(args[1], "zorve failed (exit " + std::to_string(WEXITSTATUS(status)) + ")");
  return seconds;
}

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

// Empties every table of the schema (making it when missing).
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

struct Series {
  std::string engine;
  std::int64_t records = 0;  // of month one
  std::vector<std::array<double, kVerbs>> months;
};

Series Bench(Engine engine, int employees, const std::string& folder) {
  Series s{engine == Engine::kSqlite ? "SQLite" : "PostgreSQL", 0, {}};
  ErrorState err;
  std::string target;
  std::unique_ptr<Connection> db;
  if (engine == Engine::kSqlite) {
    target = folder + "/history-" + std::to_string(employees) + ".db";
    for (const char* suffix : {"", "-wal", "-shm"}) std::filesystem::remove(target + suffix);
    db = OpenDatabase(target, OpenMode::kCreate, err);
    Check(db != nullptr, err, "open");
    Check(CreateSchema(*db, err), err, "schema");
  } else {
    target = std::getenv("ZORVE_BENCH_PG");
    db = OpenDatabase(target, OpenMode::kExisting, err);
    Check(db != nullptr, err, "open");
    EmptyPostgres(*db);
  }
  Check(BuildDemoDatabase(*db, DemoOptions{employees, 1}, err), err, "demo");
  std::vector<Month> months = {{2026, 12}};
  for (int m = 1; m <= 12; ++m) months.push_back({2027, m});
  AddMonths(*db, months);
  Check(db->ExecuteScript("ANALYZE", err), err,
        "analyze");
  db.reset();
  RunZorve({"policy", target, "--four-eyes", "off"});

  const int rounds = EnvInt("ZORVE_BENCH_PAIRS", 3);
  for (std::size_t i = 0; i < months.size(); ++i) {
    const Month m = months[i];
    std::vector<std::string> run = Period("run", target, m);
    run.push_back("--quiet");
    std::array<double, kVerbs> t{};
    t[0] = RunZorve(run);
    std::vector<std::string> report = Period("report", target, m);
    report.insert(report.end(), {"--html", folder + "/history-report.html"});
    std::vector<std::string> novelties = Period("novelties", target, m);
    novelties.insert(novelties.end(), {"--by", "concept"});
    std::vector<double> reports, noveltieses;
    for (int r = 0; r < rounds; ++r) {
      if (r % 2) noveltieses.push_back(RunZorve(novelties));
      reports.push_back(RunZorve(report));
      if (r % 2 == 0) noveltieses.push_back(RunZorve(novelties));
    }
    t[1] = Median(reports);
    t[2] = Median(noveltieses);
    t[3] = RunZorve(Period("approve", target, m));
    t[4] = RunZorve(Period("close", target, m));
    // December 2026 only gives month one its previous period.
    if (i > 0) s.months.push_back(t);
    std::fprintf(stderr, "%s %d-%02d done\n", s.engine.c_str(), m.year, m.month);
  }
  if (engine == Engine::kSqlite)
    for (const char* suffix : {"", "-wal", "-shm"}) std::filesystem::remove(target + suffix);
  std::filesystem::remove(folder + "/history-report.html");
  return s;
}

}  // namespace

int main() {
  const int employees = EnvInt("ZORVE_BENCH_EMPLOYEES", 100000);
  const char* dir = std::getenv("ZORVE_BENCH_DIR");
  const std::string folder = dir && *dir ? dir : "/tmp";
  std::vector<Engine> engines;
  if (const char* s = std::getenv("ZORVE_BENCH_SQLITE"); !s || std::string(s) != "0")
    engines.push_back(Engine::kSqlite);
  if (std::getenv("ZORVE_BENCH_PG")) engines.push_back(Engine::kPostgres);
  std::vector<Series> all;
  for (Engine engine : engines) all.push_back(Bench(engine, employees, folder));

  std::printf("%d employees, each month's batch of 2027 written after the ones before it; "
              "seconds\n",
              employees);
  for (const Series& s : all) {
    std::printf("\n%-10s %5s", s.engine.c_str(), "month");
    for (const char* v : kVerbNames) std::printf(" %10s", v);
    std::printf("\n");
    for (std::size_t i = 0; i < s.months.size(); ++i) {
      std::printf("%-10s %5zu", "", i + 1);
      for (double t : s.months[i]) std::printf(" %10.3f", t);
      std::printf("\n");
    }
    std::printf("%-10s %5s", "", "12/1");
    for (int v = 0; v < kVerbs; ++v)
      std::printf(" %10.2f", s.months.back()[v] / s.months.front()[v]);
    std::printf("\n");
  }
  return 0;
}
