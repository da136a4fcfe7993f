// Every step of a verb made to fail, one at a time. A small demo database
// is given to `run`, `import`, `approve`, `close` and `reverse`; a first
// pass counts the calls the verb makes (SQLite: its file calls, thread
// starts and bulk allocations, through the fault library the tests put
// into the program's process; PostgreSQL: the messages it sends the
// server), and then the verb runs once for every N with the N-th of them
// failing (SQLite: the error a disk gives; PostgreSQL: the connection cut
// there). After each:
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

#include <sqlite3.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "host/cli/exit_codes.h"
#include "support/cli_runner.h"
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
      {"demo", {}, {"--employees", "5"},
       "SELECT (SELECT COUNT(*) FROM sqlite_schema) || '/' || (SELECT COUNT(*) FROM EMP)",
       "", true},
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

Look LookAt(const std::string& file, const Verb& verb) {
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
  look.integrity = Query(db, "PRAGMA integrity_check", ok);
  look.journal = Query(db, "PRAGMA journal_mode", ok);
  look.state = Query(db, verb.state_sql, ok);
  if (*verb.action != '\0') {
    const std::string action = verb.action;
    look.entries =
        Query(db, "SELECT COUNT(*) FROM EJE WHERE ACCION = '" + action + "'", ok);
    look.outcome = Query(db,
                         "SELECT RESULTADO FROM EJE WHERE ACCION = '" + action +
                             "' ORDER BY ID DESC LIMIT 1",
                         ok);
  }
  sqlite3_close(db);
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

// The demo database at the verb's start, made once.
struct Template {
  TempDir dir;
  std::string file = dir.File("template.db");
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
bool PrepareTemplate(const Verb& verb, Template& t) {
  std::vector<std::vector<std::string>> steps = {{"demo", "--employees", "5"},
                                                 {"policy", "--four-eyes", "off"}};
  steps.insert(steps.end(), verb.before.begin(), verb.before.end());
  for (const std::vector<std::string>& step : steps) {
    std::vector<std::string> rest(step.begin() + 1, step.end());
    const CliResult r = RunZorve(Args(step[0], rest, t.file, t.dir.path()));
    if (r.code != 0) {
      ADD_FAILURE() << step[0] << ": " << r.err;
      return false;
    }
  }
  if (verb.rollback_journal) {
    sqlite3* db = nullptr;
    bool ok = sqlite3_open_v2(t.file.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) ==
              SQLITE_OK;
    ok = ok && Query(db, "PRAGMA journal_mode=DELETE", ok) == "delete";
    sqlite3_close(db);
    if (!ok) {
      ADD_FAILURE() << "cannot take the template out of write-ahead logging";
      return false;
    }
  }
  return true;
}

bool MakeTemplate(const Verb& verb, Template& t) {
  std::ofstream(t.dir.File("employees.csv")) << kEmployeesCsv;
  if (!verb.makes && !PrepareTemplate(verb, t)) return false;
  t.before = LookAt(t.file, verb);
  // The clean run, counted, on a copy.
  const std::string copy = t.dir.File("counted.db");
  if (!verb.makes) std::filesystem::copy_file(t.file, copy);
  const std::string log = t.dir.File("counted.log");
  const CliResult r = RunZorve(Args(verb.name, verb.args, copy, t.dir.path()),
                               Faulty(log, "", 0));
  if (r.code != 0) {
    ADD_FAILURE() << verb.name << " without a fault: " << r.err;
    return false;
  }
  t.after = LookAt(copy, verb);
  t.counts = FaultCounts(log);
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
};

Trial Try(const Verb& verb, const Template& t, const std::string& kind, long at) {
  Trial trial;
  trial.kind = kind;
  trial.at = at;
  TempDir dir;
  const std::string file = dir.File("faulted.db");
  if (!verb.makes) std::filesystem::copy_file(t.file, file);
  std::filesystem::copy_file(t.dir.File("employees.csv"), dir.File("employees.csv"));
  const std::string log = dir.File("fault.log");
  const CliResult r = RunZorve(Args(verb.name, verb.args, file, dir.path()),
                               Faulty(log, kind, at));
  trial.fault = FaultMade(log);
  std::vector<std::string> wrong;
  if (r.timed_out) wrong.push_back("hung (killed after the time limit)");
  if (!r.timed_out && r.code >= 128) wrong.push_back("ended by signal " + std::to_string(r.code - 128));
  // The failure's line, the last, with the folder's name taken out.
  std::string last = r.err.substr(0, r.err.empty() ? 0 : r.err.size() - 1);
  last = last.substr(last.rfind('\n') == std::string::npos ? 0 : last.rfind('\n') + 1);
  for (std::size_t at; (at = last.find(dir.path())) != std::string::npos;)
    last.replace(at, dir.path().size(), "DIR");
  trial.message = last;
  const Look look = LookAt(file, verb);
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
    // has no new entry or one that does not claim success.
    const bool success = look.outcome == "completed" || look.outcome == "done";
    const bool new_entry = look.entries != t.before.entries;
    if (kept && !(new_entry && success))
      wrong.push_back("the register does not tell the work was kept (" + look.outcome + ")");
    if (!kept && new_entry && (success || look.outcome == "running"))
      wrong.push_back("the register tells " + look.outcome + " but nothing was kept");
  }
  // The verb works again on what was left.
  if (!kept && look.opened) {
    const CliResult again = RunZorve(Args(verb.name, verb.args, file, dir.path()),
                                     Faulty(dir.File("again.log"), "", 0));
    if (again.code != 0) wrong.push_back("the next run fails: " + again.err);
    else if (LookAt(file, verb).state != t.after.state)
      wrong.push_back("the next run does not do the work");
  }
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
void ForEachAtOnce(const std::vector<Item>& items, Work work) {
  const unsigned workers =
      std::clamp(std::thread::hardware_concurrency() / 4, 2u, 6u);
  std::atomic<std::size_t> next{0};
  std::vector<std::thread> threads;
  for (unsigned w = 0; w < workers; ++w)
    threads.emplace_back([&] {
      for (std::size_t i; (i = next.fetch_add(1)) < items.size();) work(items[i]);
    });
  for (std::thread& t : threads) t.join();
}

class SqliteFaultLoopTest : public ::testing::TestWithParam<Verb> {};

TEST_P(SqliteFaultLoopTest, EveryCallFailedOnce) {
  const Verb& verb = GetParam();
  Template t;
  ASSERT_TRUE(MakeTemplate(verb, t));
  std::vector<std::pair<std::string, long>> faults;
  for (const char* kind : {"io", "thread", "alloc"})
    for (long n = 1; n <= t.counts[kind]; ++n) faults.emplace_back(kind, n);
  ASSERT_GT(t.counts["io"], 0) << "the fault library counted no file call";

  std::mutex mutex;
  std::vector<Trial> trials;
  ForEachAtOnce(faults, [&](const std::pair<std::string, long>& f) {
    Trial trial = Try(verb, t, f.first, f.second);
    std::lock_guard<std::mutex> lock(mutex);
    trials.push_back(std::move(trial));
  });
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
  std::printf("%-8s %-7s %6s %6s %14s %12s %5s\n", "verb", "calls", "tried", "done",
              "failed,nothing", "failed,kept", "bad");
  for (const auto& [kind, n] : table)
    std::printf("%-8s %-7s %6d %6d %14d %12d %5d\n", verb.name, kind.c_str(),
                n[0] + n[1] + n[2] + n[3], n[0], n[1], n[2], n[3]);
  for (const auto& [message, n] : messages) std::printf("  %4d x %s\n", n, message.c_str());
}

INSTANTIATE_TEST_SUITE_P(, SqliteFaultLoopTest, ::testing::ValuesIn(Verbs()),
                         [](const ::testing::TestParamInfo<Verb>& info) {
                           return std::string(info.param.test_name
                                                  ? info.param.test_name
                                                  : info.param.name);
                         });

}  // namespace
}  // namespace zorve::testing
