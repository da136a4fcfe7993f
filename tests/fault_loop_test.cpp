// Every step of a verb made to fail, one at a time. A small demo database
// is given to `run`, `import`, `approve`, `close` and `reverse` (on SQLite
// also `run` on a file still in rollback mode, and `init`); a first pass
// counts the calls the verb makes (SQLite: its file calls, thread starts
// and bulk allocations, through the fault library the tests put into the
// program's process; PostgreSQL: its exchanges with the server, through a
// proxy), and then the verb runs once for every N with the N-th of them
// failing (SQLite: the error a disk gives; PostgreSQL: the connection cut
// before the server gets the exchange, or before its answer comes back).
// After each:
//
// - the program ended by itself, in time, without a crash;
// - its exit code and its one line say what happened: a failure is never
//   reported as success, nor said to have kept nothing when it kept the
//   work, nor blamed on a read-only file;
// - the work is whole or absent (no partial batch, import or change of
//   state), and the database passes its integrity check;
// - the register's entry of the verb tells the same;
// - the verb, run again without a fault, works.
//
// Each test prints its table: the calls tried and how the verb ended.
#include <gtest/gtest.h>

#include <libpq-fe.h>
#include <sqlite3.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <random>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "host/cli/exit_codes.h"
#include "support/cli_runner.h"
#include "support/connection_cutter.h"
#include "support/engines.h"
#include "support/fault_injection.h"
#include "support/temp_dir.h"

namespace zorve::testing {
namespace {

using namespace std::chrono_literals;

// Longer than any of these runs takes on a loaded machine, by far.
constexpr auto kTimeLimit = 30s;

struct Verb {
  const char* name;
  // The steps that bring the demo database to where the verb starts
  // (after `demo` and four eyes off), each a command's arguments after the
  // database.
  std::vector<std::vector<std::string>> before;
  std::vector<std::string> args;  // after the database
  // What the verb changes, read as one value: before and after it, it
  // must be one of the two.
  const char* state_sql;
  // The register's action the verb writes, or "" for none.
  const char* action;
  // The verb makes the database: there is none before it.
  bool makes = false;
  // The database is in rollback-journal mode before the verb (made by
  // another program, or an older one): the verb switches it to write-ahead
  // logging first.
  bool rollback_journal = false;
  // The test's name, when it is not the verb's.
  const char* test_name = nullptr;
};

std::vector<std::string> WithPeriod(std::vector<std::string> args) {
  const std::vector<std::string> period = PeriodFlags();
  args.insert(args.end(), period.begin(), period.end());
  return args;
}

constexpr char kBatchState[] =
    "SELECT COALESCE((SELECT ESTADO FROM LOTE WHERE ENVIO = '01'), 'none') || '/' || "
    "(SELECT COUNT(*) FROM NVN)";

std::vector<Verb> Verbs() {
  const std::vector<std::string> run = WithPeriod({"run"});
  return {
      {"run", {}, WithPeriod({"--quiet"}),
       "SELECT (SELECT COUNT(*) FROM NVN) || '/' || (SELECT COUNT(*) FROM RRU)",
       "run"},
      {"import", {}, {"EMP", "@employees.csv"}, "SELECT COUNT(*) FROM EMP", ""},
      {"approve", {run}, WithPeriod({}), kBatchState, "approve"},
      {"close", {run, WithPeriod({"approve"})}, WithPeriod({}), kBatchState, "close"},
      {"reverse", {run}, WithPeriod({}), kBatchState, "reverse"},
      // A fresh file is switched to write-ahead logging.
      {"run", {}, WithPeriod({"--quiet"}),
       "SELECT (SELECT COUNT(*) FROM NVN) || '/' || (SELECT COUNT(*) FROM RRU)",
       "run", false, true, "run_switching_to_wal"},
      {"init", {}, {}, "SELECT COUNT(*) FROM sqlite_schema", "", true},
  };
}

constexpr char kEmployeesCsv[] =
    "CODIGO,NOMBRE,FECHA_INGRESO,TIPO_NOM,CLASE_NOM\n"
    "F1000001,A new employee,2021-02-01,01,OBR\n"
    "F1000002,Another new employee,2021-02-01,01,OBR\n"
    "F1000003,A third new employee,2021-02-01,01,OBR\n";

// The first column of the first row of `sql`, as text ("" on failure,
// with `ok` false).
std::string Query(sqlite3* db, const std::string& sql, bool& ok) {
  sqlite3_stmt* stmt = nullptr;
  std::string text;
  ok = sqlite3_prepare_v2(db, sql.c_str(), -1, &stmt, nullptr) == SQLITE_OK;
  if (ok) {
    const int rc = sqlite3_step(stmt);
    if (rc == SQLITE_ROW) {
      const auto* p = sqlite3_column_text(stmt, 0);
      text = p ? reinterpret_cast<const char*>(p) : "NULL";
    } else {
      ok = rc == SQLITE_DONE;
    }
  }
  sqlite3_finalize(stmt);
  return text;
}

// What a database holds once a verb has run on it.
struct Look {
  bool opened = false;
  std::string integrity;
  std::string state;
  std::string entries;   // the register's entries of the action
  std::string outcome;   // the last one's outcome ("" without one)
  std::string journal;   // the file's journal mode
};

using QueryFn = std::function<std::string(const std::string&)>;

// The state, the register's entries and the last one's outcome.
void LookAtWork(const QueryFn& query, const Verb& verb, Look& look) {
  look.state = query(verb.state_sql);
  if (*verb.action != '\0') {
    const std::string action = verb.action;
    look.entries = query("SELECT COUNT(*) FROM EJE WHERE ACCION = '" + action + "'");
    look.outcome = query("SELECT RESULTADO FROM EJE WHERE ACCION = '" + action +
                         "' ORDER BY ID DESC LIMIT 1");
  }
}

Look LookAtFile(const std::string& file, const Verb& verb) {
  Look look;
  if (!std::filesystem::exists(file)) {
    look.opened = true;
    look.integrity = "ok";
    look.state = "no file";
    return look;
  }
  sqlite3* db = nullptr;
  if (sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) {
    sqlite3_close(db);
    return look;
  }
  sqlite3_busy_timeout(db, 10000);
  bool ok = true;
  look.opened = true;
  const QueryFn query = [&](const std::string& sql) { return Query(db, sql, ok); };
  look.integrity = query("PRAGMA integrity_check");
  look.journal = query("PRAGMA journal_mode");
  LookAtWork(query, verb, look);
  sqlite3_close(db);
  return look;
}

// The first column of the first row of `sql` ("" when there is none, with
// the server's error in `error`).
std::string Query(PGconn* db, const std::string& sql, std::string& error) {
  PGresult* result = PQexec(db, sql.c_str());
  std::string text;
  if (PQresultStatus(result) == PGRES_TUPLES_OK && PQntuples(result) > 0) {
    text = PQgetisnull(result, 0, 0) ? "NULL" : PQgetvalue(result, 0, 0);
  } else if (PQresultStatus(result) != PGRES_TUPLES_OK &&
             PQresultStatus(result) != PGRES_COMMAND_OK) {
    error = PQerrorMessage(db);
  }
  PQclear(result);
  return text;
}

// Every B-tree index of the zorve tables checked against its table.
constexpr char kPostgresIntegrity[] =
    "SELECT COALESCE(string_agg(bt_index_check(c.oid, true)::text, ''), '') || 'ok' "
    "FROM pg_index i JOIN pg_class c ON c.oid = i.indexrelid "
    "JOIN pg_am a ON a.oid = c.relam "
    "WHERE a.amname = 'btree' AND c.relnamespace = 'public'::regnamespace";

Look LookAtServer(const std::string& target, const Verb& verb) {
  Look look;
  PGconn* db = PQconnectdb(target.c_str());
  if (PQstatus(db) != CONNECTION_OK) {
    PQfinish(db);
    return look;
  }
  PQsetNoticeProcessor(db, [](void*, const char*) {}, nullptr);
  look.opened = true;
  std::string error;
  const QueryFn query = [&](const std::string& sql) { return Query(db, sql, error); };
  look.integrity = query(kPostgresIntegrity);
  if (!error.empty()) look.integrity = error;
  look.journal = "wal";
  LookAtWork(query, verb, look);
  PQfinish(db);
  return look;
}

std::vector<std::string> Args(const std::string& verb,
                              const std::vector<std::string>& rest,
                              const std::string& db, const std::string& dir) {
  std::vector<std::string> args = {verb, db};
  for (const std::string& a : rest)
    args.push_back(a[0] == '@' ? dir + "/" + a.substr(1) : a);
  return args;
}

// Where the loop's databases are: the template, at the verb's start, and
// a copy of it for each try.
class Place {
 public:
  virtual ~Place() = default;
  virtual bool ok() const = 0;
  // The template, made once.
  virtual std::string Template() const = 0;
  // A fresh copy of the template ("" on failure), for a try in `dir`; with
  // `empty`, no database (for the verbs that make one).
  virtual std::string Copy(const TempDir& dir, bool empty) = 0;
  virtual void Drop(const std::string& copy) = 0;
  virtual Look LookAt(const std::string& target, const Verb& verb) = 0;
};

class FilePlace : public Place {
 public:
  bool ok() const override { return true; }
  std::string Template() const override { return file_; }
  std::string Copy(const TempDir& dir, bool empty) override {
    const std::string copy = dir.File("faulted.db");
    if (!empty) std::filesystem::copy_file(file_, copy);
    return copy;
  }
  void Drop(const std::string&) override {}
  Look LookAt(const std::string& target, const Verb& verb) override {
    return LookAtFile(target, verb);
  }

 private:
  TempDir dir_;
  std::string file_ = dir_.File("template.db");
};

// PostgreSQL: databases on the test server, made from the template by the
// server (CREATE DATABASE ... TEMPLATE), dropped after each try.
class ServerPlace : public Place {
 public:
  ServerPlace() {
    const char* server = std::getenv("ZORVE_TEST_PG");
    if (server == nullptr || *server == '\0') {
      ADD_FAILURE() << "ZORVE_TEST_PG is not set (run the tests through "
                       "scripts/with-postgres.sh)";
      return;
    }
    server_ = server;
    std::random_device random;
    prefix_ = "zorve_fault_" + std::to_string(::getpid()) + "_" +
              std::to_string(random() % 100000);
    // The index checks are made once in the template (a superuser's
    // extension), and so are in every copy.
    if (Exec("CREATE DATABASE " + prefix_ + " TEMPLATE template0 ENCODING 'UTF8'") &&
        Exec("CREATE EXTENSION IF NOT EXISTS amcheck", Target(prefix_)))
      template_ = Target(prefix_);
  }
  ~ServerPlace() override {
    if (!template_.empty()) Exec("DROP DATABASE IF EXISTS " + prefix_ + " WITH (FORCE)");
  }
  bool ok() const override { return !template_.empty(); }
  std::string Template() const override { return template_; }
  std::string Copy(const TempDir&, bool empty) override {
    const std::string name = prefix_ + "_" + std::to_string(++copies_);
    if (!Exec("CREATE DATABASE " + name + " TEMPLATE " +
              (empty ? std::string("template0") : prefix_)))
      return "";
    return Target(name);
  }
  void Drop(const std::string& copy) override {
    const std::size_t from = copy.find(prefix_);
    Exec("DROP DATABASE IF EXISTS " +
         copy.substr(from, copy.find('?', from) - from) + " WITH (FORCE)");
  }
  Look LookAt(const std::string& target, const Verb& verb) override {
    return LookAtServer(target, verb);
  }
  const std::string& server() const { return server_; }

 private:
  // `server_` naming database `name` (its path names the database).
  std::string Target(const std::string& name) const {
    const std::size_t path = server_.find('/', server_.find("://") + 3);
    return server_.substr(0, path + 1) + name + server_.substr(server_.find('?'));
  }
  bool Exec(const std::string& sql, const std::string& on = "") {
    PGconn* db = PQconnectdb((on.empty() ? server_ : on).c_str());
    PGresult* result = PQexec(db, sql.c_str());
    const bool ok = PQresultStatus(result) == PGRES_COMMAND_OK;
    if (!ok) ADD_FAILURE() << sql << ": " << PQerrorMessage(db);
    PQclear(result);
    PQfinish(db);
    return ok;
  }

  std::string server_;
  std::string prefix_;
  std::string template_;
  std::atomic<int> copies_{0};
};

// The template at the verb's start, and what the verb does to it.
struct Template {
  TempDir dir;  // the verb's input files
  Look before;  // as it is
  Look after;   // once the verb ran without a fault
  std::map<std::string, long> counts;  // the calls of each kind it made
};

CliOptions Faulty(const std::string& log, const std::string& kind, long at) {
  CliOptions options = WithFault(log, kind, at);
  options.time_limit = kTimeLimit;
  return options;
}

// Brings the template to where the verb starts.
bool PrepareTemplate(const Verb& verb, Place& place, Template& t) {
  std::vector<std::vector<std::string>> steps = {{"demo", "--employees", "5"},
                                                 {"policy", "--four-eyes", "off"}};
  steps.insert(steps.end(), verb.before.begin(), verb.before.end());
  for (const std::vector<std::string>& step : steps) {
    std::vector<std::string> rest(step.begin() + 1, step.end());
    const CliResult r = RunZorve(Args(step[0], rest, place.Template(), t.dir.path()));
    if (r.code != 0) {
      ADD_FAILURE() << step[0] << ": " << r.err;
      return false;
    }
  }
  if (verb.rollback_journal) {
    sqlite3* db = nullptr;
    bool ok = sqlite3_open_v2(place.Template().c_str(), &db, SQLITE_OPEN_READWRITE,
                              nullptr) == SQLITE_OK;
    ok = ok && Query(db, "PRAGMA journal_mode=DELETE", ok) == "delete";
    sqlite3_close(db);
    if (!ok) {
      ADD_FAILURE() << "cannot take the template out of write-ahead logging";
      return false;
    }
  }
  return true;
}

// How a try's fault is made: SQLite, the fault library in the program;
// PostgreSQL, the connection cut.
class Faults {
 public:
  virtual ~Faults() = default;
  // The program's options and target for a try with the `at`-th call of
  // `kind` failing (kind "": only counted).
  virtual void Arrange(const std::string& kind, long at, const TempDir& dir,
                       std::string& target, CliOptions& options) = 0;
  // After the program ended: the calls counted, or the fault made.
  virtual std::map<std::string, long> Counts(const TempDir& dir) = 0;
  virtual std::string Made(const TempDir& dir) = 0;
};

class LibraryFaults : public Faults {
 public:
  void Arrange(const std::string& kind, long at, const TempDir& dir, std::string&,
               CliOptions& options) override {
    options = Faulty(dir.File("fault.log"), kind, at);
  }
  std::map<std::string, long> Counts(const TempDir& dir) override {
    return FaultCounts(dir.File("fault.log"));
  }
  std::string Made(const TempDir& dir) override { return FaultMade(dir.File("fault.log")); }
};

class CutFaults : public Faults {
 public:
  explicit CutFaults(std::string server) : server_(std::move(server)) {}
  void Arrange(const std::string& kind, long at, const TempDir&, std::string& target,
               CliOptions& options) override {
    cutter_ = std::make_unique<ConnectionCutter>(
        server_, at,
        kind == "reply" ? ConnectionCutter::Cut::kReply : ConnectionCutter::Cut::kRequest);
    target = cutter_->Through(target);
    kind_ = kind;
    at_ = at;
    options.time_limit = kTimeLimit;
  }
  std::map<std::string, long> Counts(const TempDir&) override {
    const long n = cutter_->exchanges();
    return {{"request", n}, {"reply", n}};
  }
  std::string Made(const TempDir&) override {
    return kind_ + " of exchange " + std::to_string(at_) +
           (cutter_->cut() ? " cut" : " never reached");
  }

 private:
  std::string server_;
  std::unique_ptr<ConnectionCutter> cutter_;
  std::string kind_;
  long at_ = 0;
};

std::unique_ptr<Faults> MakeFaults(host::Engine engine, Place& place) {
  if (engine == host::Engine::kSqlite) return std::make_unique<LibraryFaults>();
  return std::make_unique<CutFaults>(static_cast<ServerPlace&>(place).server());
}

bool MakeTemplate(const Verb& verb, host::Engine engine, Place& place, Template& t) {
  std::ofstream(t.dir.File("employees.csv")) << kEmployeesCsv;
  if (!verb.makes && !PrepareTemplate(verb, place, t)) return false;
  t.before = verb.makes ? place.LookAt(t.dir.File("none.db"), verb)
                        : place.LookAt(place.Template(), verb);
  // The clean run, counted, on a copy.
  TempDir dir;
  std::string target = place.Copy(dir, verb.makes);
  if (target.empty()) return false;
  const std::string plain = target;
  std::unique_ptr<Faults> faults = MakeFaults(engine, place);
  CliOptions options;
  faults->Arrange("", 0, dir, target, options);
  const CliResult r = RunZorve(Args(verb.name, verb.args, target, t.dir.path()), options);
  t.after = place.LookAt(plain, verb);
  t.counts = faults->Counts(dir);
  place.Drop(plain);
  if (r.code != 0) {
    ADD_FAILURE() << verb.name << " without a fault: " << r.err;
    return false;
  }
  if (t.before.state == t.after.state) {
    ADD_FAILURE() << verb.name << " changes nothing the test sees: " << t.after.state;
    return false;
  }
  return true;
}

// How one run with a fault ended.
enum class Ending { kDone, kFailedKeptNothing, kFailedKeptWork, kBad };

struct Trial {
  std::string kind;
  long at = 0;
  Ending ending = Ending::kBad;
  std::string fault;    // the call that failed, as the fault library logged it
  std::string message;  // the program's one line, or what was wrong
  // Killed at the time limit before its call failed: nothing had been made
  // to fail yet, so the machine, not the fault, was slow (a sync that
  // waits on a disk many tests share).
  bool slowed = false;
};

Trial Try(const Verb& verb, host::Engine engine, Place& place, const Template& t,
          const std::string& kind, long at) {
  Trial trial;
  trial.kind = kind;
  trial.at = at;
  TempDir dir;
  const std::string copy = place.Copy(dir, verb.makes);
  if (copy.empty()) return trial;
  std::string target = copy;
  std::unique_ptr<Faults> faults = MakeFaults(engine, place);
  CliOptions options;
  faults->Arrange(kind, at, dir, target, options);
  const CliResult r = RunZorve(Args(verb.name, verb.args, target, t.dir.path()), options);
  trial.fault = faults->Made(dir);
  trial.slowed = r.timed_out && trial.fault.empty();
  faults.reset();
  std::vector<std::string> wrong;
  if (r.timed_out) wrong.push_back("hung (killed after the time limit)");
  if (!r.timed_out && r.code >= 128) wrong.push_back("ended by signal " + std::to_string(r.code - 128));
  // The failure's line, the last, with the names of folders and databases
  // taken out.
  std::string last = r.err.substr(0, r.err.empty() ? 0 : r.err.size() - 1);
  last = last.substr(last.rfind('\n') == std::string::npos ? 0 : last.rfind('\n') + 1);
  static const std::regex kNames("/tmp/zorve-test-[A-Za-z0-9]+|zorve_fault_[0-9_]+");
  trial.message = std::regex_replace(last, kNames, "X");
  const Look look = place.LookAt(copy, verb);
  if (!look.opened) wrong.push_back("the database cannot be opened");
  if (look.integrity != "ok") wrong.push_back("integrity check: " + look.integrity);
  const bool kept = look.state == t.after.state;
  if (!kept && look.state != t.before.state)
    wrong.push_back("partly done: " + look.state + " (before " + t.before.state +
                    ", after " + t.after.state + ")");
  if (r.code == 0 && !kept) wrong.push_back("reported as done but nothing was kept");
  // Every verb that writes an existing file leaves it in write-ahead
  // logging (a file made is left in rollback mode, whole without a log).
  if (r.code == 0 && !verb.makes && look.journal != "wal")
    wrong.push_back("done, but the file is left in journal mode " + look.journal);
  if (r.code != 0 && !r.timed_out) {
    // One line, after any warning about what the verb could not do.
    std::istringstream lines(r.err);
    int failures = 0;
    for (std::string line; std::getline(lines, line);)
      if (line.rfind("zorve: warning: ", 0) != 0) ++failures;
    if (failures != 1 || r.err.rfind("zorve: ", 0) != 0 || r.err.back() != '\n')
      wrong.push_back("not one line: " + r.err);
    if (r.err.find("read-only") != std::string::npos)
      wrong.push_back("blamed on a read-only file");
    if (kept && r.err.find("nothing was kept") != std::string::npos)
      wrong.push_back("says nothing was kept, but the work was");
  }
  if (*verb.action != '\0' && look.opened) {
    // The register names the outcome when the work was kept; otherwise it
    // has no new entry or one that does not claim success. A connection
    // cut mid-run cannot finish its entry: it stays "running", which is
    // read as a run that did not finish once its session is gone.
    const bool success = look.outcome == "completed" || look.outcome == "done";
    const bool new_entry = look.entries != t.before.entries;
    const bool unfinished_allowed = engine == host::Engine::kPostgres;
    if (kept && !(new_entry && success))
      wrong.push_back("the register does not tell the work was kept (" + look.outcome + ")");
    if (!kept && new_entry &&
        (success || (look.outcome == "running" && !unfinished_allowed)))
      wrong.push_back("the register tells " + look.outcome + " but nothing was kept");
  }
  // The verb works again on what was left.
  if (!kept && look.opened) {
    CliOptions plain;
    plain.time_limit = kTimeLimit;
    const CliResult again =
        RunZorve(Args(verb.name, verb.args, copy, t.dir.path()), plain);
    if (again.code != 0) wrong.push_back("the next run fails: " + again.err);
    else if (place.LookAt(copy, verb).state != t.after.state)
      wrong.push_back("the next run does not do the work");
  }
  place.Drop(copy);
  if (!wrong.empty()) {
    trial.ending = Ending::kBad;
    trial.message.clear();
    for (const std::string& w : wrong) trial.message += (trial.message.empty() ? "" : "; ") + w;
  } else {
    trial.ending = r.code == 0 ? Ending::kDone
                   : kept      ? Ending::kFailedKeptWork
                               : Ending::kFailedKeptNothing;
  }
  return trial;
}

// Runs `work` for every item on a few threads at once (each starts a
// program and waits for it).
template <typename Item, typename Work>
void ForEachAtOnce(const std::vector<Item>& items, unsigned workers, Work work) {
  std::atomic<std::size_t> next{0};
  std::vector<std::thread> threads;
  for (unsigned w = 0; w < workers; ++w)
    threads.emplace_back([&] {
      for (std::size_t i; (i = next.fetch_add(1)) < items.size();) work(items[i]);
    });
  for (std::thread& t : threads) t.join();
}

struct Case {
  host::Engine engine;
  Verb verb;
};

std::vector<Case> Cases() {
  std::vector<Case> cases;
  for (host::Engine engine : TestEngines())
    for (const Verb& verb : Verbs()) {
      // The file's own steps are SQLite's; the connection is PostgreSQL's.
      if (engine != host::Engine::kSqlite && (verb.makes || verb.rollback_journal))
        continue;
      cases.push_back({engine, verb});
    }
  return cases;
}

class FaultLoopTest : public ::testing::TestWithParam<Case> {};

TEST_P(FaultLoopTest, EveryCallFailedOnce) {
  const Verb& verb = GetParam().verb;
  const host::Engine engine = GetParam().engine;
  std::unique_ptr<Place> place;
  if (engine == host::Engine::kSqlite) {
    place = std::make_unique<FilePlace>();
  } else {
    place = std::make_unique<ServerPlace>();
  }
  ASSERT_TRUE(place->ok());
  Template t;
  ASSERT_TRUE(MakeTemplate(verb, engine, *place, t));
  std::vector<std::pair<std::string, long>> faults;
  for (const auto& [kind, count] : t.counts)
    for (long n = 1; n <= count; ++n) faults.emplace_back(kind, n);
  ASSERT_FALSE(faults.empty()) << "no call was counted";

  std::mutex mutex;
  std::vector<Trial> trials;
  // The server's tries wait for it more than they work.
  const unsigned cores = std::max(std::thread::hardware_concurrency(), 4u);
  const unsigned workers = engine == host::Engine::kSqlite ? std::min(cores / 4, 6u)
                                                           : std::min(cores / 2, 8u);
  std::atomic<int> tried_again{0};
  ForEachAtOnce(faults, workers, [&](const std::pair<std::string, long>& f) {
    Trial trial = Try(verb, engine, *place, t, f.first, f.second);
    // A try the machine slowed before its fault was made is tried again
    // (twice at most); one that hangs after its call failed stays bad.
    for (int again = 0; again < 2 && trial.slowed; ++again) {
      ++tried_again;
      trial = Try(verb, engine, *place, t, f.first, f.second);
    }
    std::lock_guard<std::mutex> lock(mutex);
    trials.push_back(std::move(trial));
  });
  if (tried_again > 0)
    std::printf("%d tries killed at the time limit before their call failed were tried again\n",
                tried_again.load());
  std::sort(trials.begin(), trials.end(), [](const Trial& a, const Trial& b) {
    return std::tie(a.kind, a.at) < std::tie(b.kind, b.at);
  });

  // The table: per kind of call, how many were tried and how each ended;
  // then each message once.
  std::map<std::string, std::array<int, 4>> table;
  std::map<std::string, int> messages;
  for (const Trial& trial : trials) {
    ++table[trial.kind][static_cast<int>(trial.ending)];
    if (trial.ending == Ending::kBad) {
      ADD_FAILURE() << verb.name << " with " << trial.kind << " call " << trial.at
                    << " failing (" << trial.fault << "): " << trial.message;
    } else if (!trial.message.empty()) {
      ++messages[trial.message];
    }
  }
  const std::string engine_name = engine == host::Engine::kSqlite ? "sqlite" : "postgres";
  std::printf("%-9s %-8s %-8s %6s %6s %14s %12s %5s\n", "engine", "verb", "calls",
              "tried", "done", "failed,nothing", "failed,kept", "bad");
  for (const auto& [kind, n] : table)
    std::printf("%-9s %-8s %-8s %6d %6d %14d %12d %5d\n", engine_name.c_str(), verb.name,
                kind.c_str(), n[0] + n[1] + n[2] + n[3], n[0], n[1], n[2], n[3]);
  for (const auto& [message, n] : messages) std::printf("  %4d x %s\n", n, message.c_str());
}

INSTANTIATE_TEST_SUITE_P(, FaultLoopTest, ::testing::ValuesIn(Cases()),
                         [](const ::testing::TestParamInfo<Case>& info) {
                           const Verb& verb = info.param.verb;
                           return std::string(verb.test_name ? verb.test_name
                                                             : verb.name) +
                                  (info.param.engine == host::Engine::kSqlite
                                       ? "_sqlite"
                                       : "_postgres");
                         });

}  // namespace
}  // namespace zorve::testing
