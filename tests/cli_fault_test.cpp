// The `zorve` command under real faults, each made in the program's own
// process: a full disk (a file-size limit), a database it may not write (a
// read-only file, a role without a right the work needs), a connection
// lost mid-run, two runs of one batch at once, two runs of different
// periods at once, and a signal in the middle of a run. Each time nothing is
// kept but what a whole piece of work wrote, and the exit code says so.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "host/cli/exit_codes.h"
#include "host/report/number_grouping.h"
#include "host/db/open.h"
#include "host/runtime/batch/batch.h"
#include "support/cli_runner.h"
#include "support/engines.h"
#include "support/fault_injection.h"
#include "support/temp_dir.h"
#include "support/test_database.h"

namespace zorve::cli {
namespace {

using ::testing::AnyOf;
using ::testing::HasSubstr;
using testing::CliOptions;
using testing::CliResult;
using testing::QueryText;
using testing::RunZorve;
using testing::ZorveProcess;

const std::vector<std::string> kPeriod = testing::PeriodFlags();
const host::BatchKey kBatch{"01", "OBR", "2026", "11", "01", "01"};

std::vector<std::string> RunArgs(const std::string& db) {
  std::vector<std::string> args = {"run", db, "--quiet"};
  args.insert(args.end(), kPeriod.begin(), kPeriod.end());
  return args;
}

// The number after `label` in a run report ("Records written: 12").
std::string ReportNumber(const std::string& report, const std::string& label) {
  const std::size_t at = report.find(label);
  if (at == std::string::npos) return "?";
  // The figure as printed, grouped by thousands, read without its marks.
  std::string shown = report.substr(at + label.size());
  shown = shown.substr(0, shown.find('\n'));
  const std::string& mark = host::ReaderSeparators().thousands;
  for (std::size_t p = shown.find(mark); p != std::string::npos; p = shown.find(mark))
    shown.erase(p, mark.size());
  return shown.substr(0, shown.find_first_not_of("0123456789"));
}

// Polls `sql` on `db` until it gives `want`: the program is then where
// the test needs it (waiting for a lock). Gives up after a minute.
bool AwaitValue(host::Connection& db, const std::string& sql,
                const std::string& want) {
  for (int i = 0; i < 6000; ++i) {
    if (QueryText(db, sql) == want) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ADD_FAILURE() << "never got " << want << " from " << sql;
  return false;
}

// Waits until process `pid`, running the program (not the test's fork of
// itself, which shares the test's files), has the file at `path` open.
void AwaitOpen(pid_t pid, const std::string& path) {
  const std::filesystem::path want = std::filesystem::canonical(path);
  const std::filesystem::path program = std::filesystem::canonical(ZORVE_CLI_PATH);
  const std::string proc = "/proc/" + std::to_string(pid);
  for (int i = 0; i < 6000; ++i) {
    std::error_code ec;
    if (std::filesystem::read_symlink(proc + "/exe", ec) != program) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
      continue;
    }
    for (const auto& fd : std::filesystem::directory_iterator(proc + "/fd", ec)) {
      if (std::filesystem::read_symlink(fd.path(), ec) == want) return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ADD_FAILURE() << "the program never opened " << path;
}

// A demo database of `employees` on the engine.
class DemoDatabase {
 public:
  DemoDatabase(host::Engine engine, int employees) {
    if (engine == host::Engine::kPostgres) {
      pg_ = testing::TestDatabase::Create(host::Engine::kPostgres, false);
      if (!pg_) return;
      target_ = pg_->target();
    } else {
      target_ = dir_.File("demo.db");
    }
    const CliResult made =
        RunZorve({"demo", target_, "--employees", std::to_string(employees)});
    EXPECT_EQ(made.code, kExitOk) << made.err;
    Reopen();
  }

  bool ok() const { return db_ != nullptr; }
  const std::string& target() const { return target_; }
  const testing::TempDir& dir() const { return dir_; }
  host::Connection& db() { return *db_; }
  std::string Count(const std::string& table) {
    return QueryText(*db_, "SELECT COUNT(*) FROM " + table);
  }
  // Closes the test's own connection (SQLite: so the file is the
  // program's alone), and opens it again to see what the program left.
  void Close() { db_.reset(); }
  void Reopen() {
    ErrorState err;
    db_ = host::OpenDatabase(target_, host::OpenMode::kExisting, err);
    EXPECT_TRUE(db_) << err.text << " " << err.driver_text;
  }

 private:
  testing::TempDir dir_;
  std::unique_ptr<testing::TestDatabase> pg_;
  std::string target_;
  std::unique_ptr<host::Connection> db_;
};

// 40,000 employees as CSV: far more than a 1 MiB file can take.
std::string ManyEmployees() {
  std::string csv = "CODIGO,NOMBRE,FECHA_INGRESO,TIPO_NOM,CLASE_NOM\n";
  for (int i = 0; i < 40000; ++i)
    csv += "X" + std::to_string(1000000 + i) + ",An employee with a long name," +
           "2021-02-01,01,OBR\n";
  return csv;
}

TEST(CliFaultTest, FullDiskDuringARunOrAnImportKeepsNothing) {
  struct Case {
    const char* name;
    bool import;
  };
  for (const Case c : {Case{"run", false}, Case{"import", true}}) {
    SCOPED_TRACE(c.name);
    DemoDatabase demo(host::Engine::kSqlite, 1000);
    ASSERT_TRUE(demo.ok());
    const std::string employees = demo.Count("EMP");
    demo.Close();
    const std::string csv = demo.dir().File("emp.csv");
    std::ofstream(csv) << ManyEmployees();

    CliOptions options;
    options.file_size_limit = 1 << 20;
    const CliResult r = RunZorve(
        c.import ? std::vector<std::string>{"import", demo.target(), "EMP", csv}
                 : RunArgs(demo.target()),
        options);
    EXPECT_EQ(r.code, kExitFailure) << r.err;
    EXPECT_THAT(r.err, HasSubstr("the disk is full"));
    EXPECT_THAT(r.err, HasSubstr("nothing was kept"));
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    EXPECT_EQ(r.out, "");

    demo.Reopen();
    ASSERT_TRUE(demo.ok());
    EXPECT_EQ(QueryText(demo.db(), "PRAGMA integrity_check"), "ok");
    EXPECT_EQ(demo.Count("NVN"), "0");
    EXPECT_EQ(demo.Count("RRU"), "0");
    EXPECT_EQ(demo.Count("EMP"), employees);
  }
}

TEST(CliFaultTest, DamagedFileFailsTheRunAsDamaged) {
  DemoDatabase demo(host::Engine::kSqlite, 2000);
  ASSERT_TRUE(demo.ok());
  demo.Close();
  // Every third page from the 40th on gets garbage where its cells are;
  // the schema (page 1 and the pages it spills into, the first 30 or so)
  // stays readable.
  {
    std::fstream f(demo.target(), std::ios::in | std::ios::out | std::ios::binary);
    // The page size, as the file's header gives it (big-endian at 16).
    unsigned char size[2] = {};
    f.seekg(16);
    f.read(reinterpret_cast<char*>(size), 2);
    const int page_size = size[0] << 8 | size[1];
    ASSERT_GE(page_size, 512);
    for (int page = 40; page < 140; page += 3) {
      f.seekp(static_cast<std::streamoff>(page) * page_size + 100);
      f << std::string(2000, '\xff');
    }
  }
  const CliResult r = RunZorve(RunArgs(demo.target()));
  EXPECT_EQ(r.code, kExitDatabase) << r.err;
  EXPECT_THAT(r.err, HasSubstr("the database file is damaged; nothing was kept"));
  EXPECT_EQ(r.out, "");
}

TEST(CliFaultTest, ReadOnlySqliteFileIsRefusedAndStillRead) {
  DemoDatabase demo(host::Engine::kSqlite, 40);
  ASSERT_TRUE(demo.ok());
  demo.Close();
  // Root may write any file: the program then runs as an ordinary user,
  // who owns the folder and the file.
  CliOptions options;
  if (::geteuid() == 0) {
    options.user = 65534;  // nobody
    options.group = 65534;
    for (const std::string& f : {demo.dir().path(), demo.target()})
      ASSERT_EQ(::chown(f.c_str(), *options.user, *options.group), 0) << f;
  }
  ASSERT_EQ(::chmod(demo.target().c_str(), 0400), 0);

  const CliResult run = RunZorve(RunArgs(demo.target()), options);
  EXPECT_EQ(run.code, kExitDatabase) << run.err;
  EXPECT_THAT(run.err, HasSubstr("cannot be written"));
  CliOptions with_input = options;
  with_input.input = "CODIGO\nNEW\n";
  const CliResult import =
      RunZorve({"import", demo.target(), "CPT", "-"}, with_input);
  EXPECT_EQ(import.code, kExitDatabase) << import.err;

  // The verbs that only read work on the file, and on its read-only folder.
  for (mode_t folder : {0700, 0500}) {
    SCOPED_TRACE(folder);
    ASSERT_EQ(::chmod(demo.dir().path().c_str(), folder), 0);
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"log", demo.target()},
          std::vector<std::string>{"export", demo.target(), "CPT"},
          [&] {
            std::vector<std::string> a = {"novelties", demo.target()};
            a.insert(a.end(), kPeriod.begin(), kPeriod.end());
            return a;
          }()}) {
      const CliResult r = RunZorve(args, options);
      EXPECT_EQ(r.code, kExitOk) << args[0] << ": " << r.err;
    }
  }
  ASSERT_EQ(::chmod(demo.dir().path().c_str(), 0700), 0);
  demo.Reopen();
  ASSERT_TRUE(demo.ok());
  EXPECT_EQ(demo.Count("NVN"), "0");
  EXPECT_EQ(demo.Count("RRU"), "0");
  EXPECT_EQ(demo.Count("CPT"), "2");
}

// The thread that adds a run's records behind cannot start (the process is
// at its limit of threads): the run adds them itself, keeps every one, and
// ends as it would have; an interruption still reaches it.
TEST(CliFaultTest, ThreadThatCannotStartLeavesTheRunOnThePlainPath) {
  DemoDatabase demo(host::Engine::kSqlite, 200);
  ASSERT_TRUE(demo.ok());
  demo.Close();
  const std::string copy = demo.dir().File("copy.db");
  std::filesystem::copy_file(demo.target(), copy);
  const CliResult plain = RunZorve(RunArgs(copy));
  ASSERT_EQ(plain.code, kExitOk) << plain.err;

  const std::string log = demo.dir().File("fault.log");
  CliOptions options = testing::WithFault(log, "thread", 1);
  options.time_limit = std::chrono::seconds(60);
  const CliResult r = RunZorve(RunArgs(demo.target()), options);
  EXPECT_FALSE(r.timed_out) << "the run hung";
  EXPECT_EQ(r.code, kExitOk) << r.err;
  EXPECT_EQ(testing::FaultMade(log), "thread 1 pthread_create ");
  demo.Reopen();
  ASSERT_TRUE(demo.ok());
  ErrorState err;
  std::unique_ptr<host::Connection> other =
      host::OpenDatabase(copy, host::OpenMode::kExisting, err);
  ASSERT_TRUE(other) << err.text;
  EXPECT_EQ(demo.Count("NVN"), QueryText(*other, "SELECT COUNT(*) FROM NVN"));
  EXPECT_EQ(QueryText(demo.db(), "SELECT SUM(VALOR) FROM NVN"),
            QueryText(*other, "SELECT SUM(VALOR) FROM NVN"));
  EXPECT_EQ(QueryText(demo.db(), "SELECT RESULTADO FROM EJE WHERE ACCION = 'run'"),
            "completed");
  EXPECT_EQ(QueryText(demo.db(), "PRAGMA integrity_check"), "ok");
}

// A write-ahead log or shared-memory file beside the database that this
// user may not write: the run is refused before it starts, and nothing is
// written.
TEST(CliFaultTest, UnwritableJournalFilesAreRefusedUpFront) {
  for (const char* journal : {"-wal", "-shm"}) {
    SCOPED_TRACE(journal);
    DemoDatabase demo(host::Engine::kSqlite, 40);
    ASSERT_TRUE(demo.ok());
    // The test's connection keeps both files there while the program runs.
    EXPECT_EQ(demo.Count("NVN"), "0");
    const std::string files[] = {demo.dir().path(), demo.target(), demo.target() + "-wal",
                                 demo.target() + "-shm"};
    CliOptions options;
    if (::geteuid() == 0) {
      options.user = 65534;  // nobody
      options.group = 65534;
      for (const std::string& f : files)
        ASSERT_EQ(::chown(f.c_str(), *options.user, *options.group), 0) << f;
    }
    ASSERT_EQ(::chmod((demo.target() + journal).c_str(), 0400), 0);
    const CliResult r = RunZorve(RunArgs(demo.target()), options);
    EXPECT_EQ(r.code, kExitDatabase) << r.err;
    EXPECT_THAT(r.err, HasSubstr(std::string(journal) + " cannot be written"));
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(demo.Count("NVN"), "0");
    EXPECT_EQ(demo.Count("EJE"), "0");
  }
}

// The verbs that only read leave no write-ahead log or shared-memory file
// beside a database that had none.
TEST(CliFaultTest, ReadingVerbsLeaveTheFolderAsTheyFoundIt) {
  DemoDatabase demo(host::Engine::kSqlite, 40);
  ASSERT_TRUE(demo.ok());
  demo.Close();
  ASSERT_EQ(RunZorve(RunArgs(demo.target())).code, kExitOk);
  const std::string html = demo.dir().File("report.html");
  const std::vector<std::vector<std::string>> verbs = {
      {"log", demo.target()},
      {"runs", demo.target()},
      {"export", demo.target(), "CPT"},
      {"novelties", demo.target()},
      {"report", demo.target(), "--html", html}};
  for (std::vector<std::string> args : verbs) {
    SCOPED_TRACE(args[0]);
    if (args[0] == "novelties" || args[0] == "report")
      args.insert(args.begin() + 2, kPeriod.begin(), kPeriod.end());
    ASSERT_FALSE(std::filesystem::exists(demo.target() + "-wal"));
    ASSERT_FALSE(std::filesystem::exists(demo.target() + "-shm"));
    const CliResult r = RunZorve(args);
    EXPECT_EQ(r.code, kExitOk) << r.err;
    EXPECT_FALSE(std::filesystem::exists(demo.target() + "-wal"));
    EXPECT_FALSE(std::filesystem::exists(demo.target() + "-shm"));
  }
}

TEST(CliFaultTest, PostgresRoleWithoutInsertOrReadOnlySessionIsRefused) {
  DemoDatabase demo(host::Engine::kPostgres, 40);
  ASSERT_TRUE(demo.ok());
  std::random_device random;
  const std::string role = "zorve_reader_" + std::to_string(::getpid()) + "_" +
                           std::to_string(random() % 100000);
  ErrorState err;
  ASSERT_TRUE(demo.db().ExecuteScript(
      "CREATE ROLE " + role + " LOGIN; GRANT USAGE ON SCHEMA public TO " + role +
          "; GRANT SELECT ON ALL TABLES IN SCHEMA public TO " + role,
      err))
      << err.driver_text;
  std::string target = demo.target();
  const std::size_t user = target.find("user=");
  ASSERT_NE(user, std::string::npos) << target;
  target.replace(user + 5, target.find('&', user) - (user + 5), role);

  const CliResult r = RunZorve(RunArgs(target));
  EXPECT_EQ(r.code, kExitDatabase) << r.err;
  EXPECT_THAT(r.err, HasSubstr("has no right to add rows to NVN"));
  EXPECT_EQ(RunZorve({"log", target}).code, kExitOk);
  // A session that may only read is refused too.
  const CliResult read_only = RunZorve(RunArgs(
      demo.target() + "&options=-c%20default_transaction_read_only%3Don"));
  EXPECT_EQ(read_only.code, kExitDatabase) << read_only.err;
  EXPECT_THAT(read_only.err, HasSubstr("only allows reading"));
  EXPECT_EQ(demo.Count("NVN"), "0");
  EXPECT_EQ(demo.Count("RRU"), "0");
  ASSERT_TRUE(demo.db().ExecuteScript(
      "DROP OWNED BY " + role + "; DROP ROLE " + role, err))
      << err.driver_text;
}

// A login role on `demo`'s server holding every right on every table but
// those `revoke` takes back (SQL run as the test's role, ROLE standing for
// the role's name), and the target that connects as it.
struct Role {
  std::string name, target;
};
Role RoleWithout(DemoDatabase& demo, const std::string& revoke) {
  std::random_device random;
  Role role;
  role.name = "zorve_role_" + std::to_string(::getpid()) + "_" +
              std::to_string(random() % 100000);
  std::string taken = revoke;
  for (std::size_t at = taken.find("ROLE"); at != std::string::npos;
       at = taken.find("ROLE", at + role.name.size()))
    taken.replace(at, 4, role.name);
  ErrorState err;
  EXPECT_TRUE(demo.db().ExecuteScript(
      "CREATE ROLE " + role.name + " LOGIN; GRANT USAGE ON SCHEMA public TO " +
          role.name + "; GRANT SELECT, INSERT, UPDATE, DELETE ON ALL TABLES IN "
          "SCHEMA public TO " + role.name + "; " + taken,
      err))
      << err.driver_text;
  role.target = demo.target();
  const std::size_t user = role.target.find("user=");
  EXPECT_NE(user, std::string::npos) << role.target;
  role.target.replace(user + 5, role.target.find('&', user) - (user + 5), role.name);
  return role;
}
void DropRole(DemoDatabase& demo, const Role& role) {
  ErrorState err;
  EXPECT_TRUE(demo.db().ExecuteScript(
      "DROP OWNED BY " + role.name + "; DROP ROLE " + role.name, err))
      << err.driver_text;
}

// A role without one of the rights a piece of work needs is refused before
// anything runs, in one line naming the right; without a right the work
// does not need, it runs.
TEST(CliFaultTest, PostgresRoleWithoutARightTheWorkNeedsIsRefusedUpFront) {
  DemoDatabase demo(host::Engine::kPostgres, 40);
  ASSERT_TRUE(demo.ok());
  ASSERT_EQ(RunZorve(RunArgs(demo.target())).code, kExitOk);
  const std::string records = demo.Count("NVN");
  std::vector<std::string> replace = RunArgs("TARGET");
  replace.push_back("--replace");
  std::vector<std::string> reverse = {"reverse", "TARGET"};
  reverse.insert(reverse.end(), kPeriod.begin(), kPeriod.end());
  std::vector<std::string> explain = {"explain", "TARGET"};
  explain.insert(explain.end(), kPeriod.begin(), kPeriod.end());
  explain.insert(explain.end(), {"--employee", "E000001"});
  std::vector<std::string> other_batch = {"run", "TARGET", "--quiet"};
  const std::vector<std::string> batch_02 = testing::PeriodFlags("02");
  other_batch.insert(other_batch.end(), batch_02.begin(), batch_02.end());
  // An import of a table the role may not write: what it did not do is
  // said as an import's.
  testing::TempDir dir;
  const std::string csv = dir.File("cpt.csv");
  std::ofstream(csv) << "CODIGO,DESCRIPCION\nPRX,Prima X\n";
  const std::vector<std::string> import = {"import", "TARGET", "CPT", csv};
  struct Case {
    const char* revoke;
    std::vector<std::string> args;
    const char* refusal;  // null: the work runs
    const char* not_done = "nothing was run";
  } const cases[] = {
      {"REVOKE UPDATE ON EJE FROM ROLE", RunArgs("TARGET"),
       "has no right to change rows of EJE (UPDATE)"},
      {"REVOKE DELETE ON NVN FROM ROLE", replace,
       "has no right to delete rows of NVN (DELETE)"},
      {"REVOKE DELETE ON NVN FROM ROLE", reverse,
       "has no right to delete rows of NVN (DELETE)", "nothing was withdrawn"},
      {"REVOKE INSERT ON CPT FROM ROLE", import, "has no right to add rows to CPT (INSERT)",
       "nothing was imported"},
      {"REVOKE SELECT ON RRU FROM ROLE", RunArgs("TARGET"),
       "has no right to read RRU (SELECT)"},
      {"REVOKE DELETE ON NVN FROM ROLE", explain,
       "has no right to delete rows of NVN (DELETE)"},
      {"REVOKE UPDATE ON EJE FROM ROLE", explain,
       "has no right to change rows of EJE (UPDATE)"},
      {"REVOKE DELETE ON NVN FROM ROLE", other_batch, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.revoke) + " / " + c.args[0] + " " + c.args.back());
    const std::string registered = demo.Count("EJE");
    const Role role = RoleWithout(demo, c.revoke);
    std::vector<std::string> args = c.args;
    args[1] = role.target;
    const CliResult r = RunZorve(args);
    if (c.refusal == nullptr) {
      EXPECT_EQ(r.code, kExitOk) << r.err;
    } else {
      EXPECT_EQ(r.code, kExitDatabase) << r.err;
      EXPECT_EQ(r.err, "zorve: the role " + role.name + " " + c.refusal + "; " + c.not_done +
                           "\n");
      EXPECT_EQ(r.out, "");
      EXPECT_EQ(demo.Count("NVN"), records);
      EXPECT_EQ(demo.Count("EJE"), registered);
    }
    DropRole(demo, role);
  }
}

// The connection to the server lost while the run's records stream in with
// COPY: one line says so, and nothing is kept.
TEST(CliFaultTest, PostgresConnectionLostDuringCopyIsToldInOneLine) {
  DemoDatabase demo(host::Engine::kPostgres, 20000);
  ASSERT_TRUE(demo.ok());
  ZorveProcess run(RunArgs(demo.target()));
  const std::string copying =
      "SELECT COUNT(*) FROM pg_stat_activity WHERE application_name = 'zorve' "
      "AND datname = current_database() AND query LIKE 'COPY NVN%' AND pid <> "
      "pg_backend_pid()";
  AwaitValue(demo.db(), copying, "1");
  EXPECT_EQ(QueryText(demo.db(),
                      "SELECT COUNT(pg_terminate_backend(pid)) FROM pg_stat_activity "
                      "WHERE application_name = 'zorve' AND datname = "
                      "current_database() AND query LIKE 'COPY NVN%' AND pid <> "
                      "pg_backend_pid()"),
            "1");
  const CliResult r = run.Wait();
  EXPECT_EQ(r.code, kExitFailure) << r.err;
  EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
  EXPECT_THAT(r.err, HasSubstr("the connection to the database server was lost; "
                               "nothing was kept\n"));
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(demo.Count("NVN"), "0");
  EXPECT_EQ(demo.Count("RRU"), "0");
  // The entry made as the run started is all the register holds of it:
  // nothing could complete it.
  EXPECT_EQ(testing::QueryRows(demo.db(), "SELECT RESULTADO, ESCRITOS FROM EJE"),
            (std::vector<std::string>{"running|0"}));
}

// The temporary file a demo builds in `folder`, once it exists.
std::string AwaitTemporaryFile(const std::string& folder) {
  for (int i = 0; i < 6000; ++i) {
    std::error_code ec;
    for (const auto& f : std::filesystem::directory_iterator(folder, ec)) {
      const std::string name = f.path().filename().string();
      if (name.starts_with(".demo.db.new-") && !name.ends_with("-wal") &&
          !name.ends_with("-shm"))
        return f.path().string();
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ADD_FAILURE() << "no temporary file appeared in " << folder;
  return "";
}

TEST(CliFaultTest, DemoKilledOrInterruptedLeavesNoDatabaseFile) {
  for (int signal : {SIGTERM, SIGKILL}) {
    SCOPED_TRACE(signal);
    testing::TempDir dir;
    const std::string target = dir.File("demo.db");
    ZorveProcess demo({"demo", target, "--employees", "1000000"});
    AwaitTemporaryFile(dir.path());
    ASSERT_EQ(::kill(demo.pid(), signal), 0);
    const CliResult r = demo.Wait();
    EXPECT_FALSE(std::filesystem::exists(target));
    if (signal == SIGTERM) {
      EXPECT_EQ(r.code, 128 + SIGTERM) << r.err;
      EXPECT_EQ(r.err, "zorve: interrupted: nothing was kept\n");
      EXPECT_TRUE(std::filesystem::is_empty(dir.path()));  // nothing half-made
    }
  }
}

TEST(CliFaultTest, PostgresDemoInterruptedLeavesNoTables) {
  std::unique_ptr<testing::TestDatabase> pg =
      testing::TestDatabase::Create(host::Engine::kPostgres, false);
  ASSERT_TRUE(pg);
  ZorveProcess demo({"demo", pg->target(), "--employees", "1000000"});
  // Interrupted once its transaction has written something.
  AwaitValue(pg->db(),
             "SELECT COUNT(*) FROM pg_stat_activity WHERE application_name = "
             "'zorve' AND datname = current_database() AND pid <> "
             "pg_backend_pid() AND backend_xid IS NOT NULL",
             "1");
  ASSERT_EQ(::kill(demo.pid(), SIGTERM), 0);
  const CliResult r = demo.Wait();
  EXPECT_EQ(r.code, 128 + SIGTERM) << r.err;
  EXPECT_EQ(r.err, "zorve: interrupted: nothing was kept\n");
  EXPECT_EQ(pg->QueryText("SELECT COUNT(*) FROM pg_tables WHERE schemaname = 'public'"),
            "0");
}

class CliFaultEngineTest : public ::testing::TestWithParam<host::Engine> {};

TEST_P(CliFaultEngineTest, TwoRunsOfOneBatchAtOnceWriteItOnce) {
  DemoDatabase demo(GetParam(), 200);
  ASSERT_TRUE(demo.ok());
  const bool postgres = GetParam() == host::Engine::kPostgres;
  // PostgreSQL: the test holds the batch's lock until both runs wait for
  // it, so that they surely meet.
  ErrorState err;
  if (postgres) {
    ASSERT_TRUE(demo.db().Begin(err));
    ASSERT_TRUE(host::LockBatch(demo.db(), kBatch, err)) << err.driver_text;
  } else {
    demo.Close();
  }
  std::vector<std::unique_ptr<ZorveProcess>> runs;
  for (int i = 0; i < 2; ++i)
    runs.push_back(std::make_unique<ZorveProcess>(RunArgs(demo.target())));
  if (postgres) {
    auto watcher = host::OpenDatabase(demo.target(), host::OpenMode::kExisting, err);
    ASSERT_TRUE(watcher);
    AwaitValue(*watcher,
               "SELECT COUNT(*) FROM pg_locks WHERE locktype = 'advisory' "
               "AND NOT granted AND database = (SELECT oid FROM pg_database "
               "WHERE datname = current_database())",
               "2");
    ASSERT_TRUE(demo.db().Rollback(err));
  }
  std::vector<CliResult> results;
  for (auto& run : runs) results.push_back(run->Wait());
  std::sort(results.begin(), results.end(),
            [](const CliResult& a, const CliResult& b) { return a.code < b.code; });
  const CliResult& wrote = results[0];
  const CliResult& refused = results[1];
  EXPECT_THAT(wrote.code, AnyOf(kExitOk, kExitLoggedErrors)) << wrote.err;
  EXPECT_EQ(refused.code, kExitBatchExists) << refused.err;
  EXPECT_THAT(refused.err, HasSubstr("already holds"));
  EXPECT_EQ(refused.out, "");

  if (!postgres) demo.Reopen();
  ASSERT_TRUE(demo.ok());
  EXPECT_EQ(demo.Count("NVN"), ReportNumber(wrote.out, "Records written: "));
  EXPECT_EQ(ReportNumber(wrote.out, "Records refused: "), "0");
  // Only the run that wrote logged anything.
  EXPECT_EQ(demo.Count("RRU"),
            ReportNumber(wrote.out, "Log lines written by this run: "));
}

// Two runs of different periods at once: December's (no production: every
// employee logs a problem) and November's (no problem). The test holds what
// both must wait for (PostgreSQL: NVN, which each run locks for its adds;
// SQLite: the write lock) until both wait, December's first. Each reports
// only its own log lines and exits as it would alone.
TEST_P(CliFaultEngineTest, TwoRunsOfDifferentPeriodsAtOnceEachReportTheirOwnLog) {
  DemoDatabase demo(GetParam(), 200);
  ASSERT_TRUE(demo.ok());
  const bool postgres = GetParam() == host::Engine::kPostgres;
  const auto args = [&](const std::string& mes) {
    return std::vector<std::string>{"run", demo.target(), "--json", "--tipo", "01",
                                    "--clase", "OBR", "--ano", "2026", "--mes", mes,
                                    "--prd", "01", "--envio", "01"};
  };
  ErrorState err;
  ASSERT_TRUE(demo.db().Begin(err));
  std::unique_ptr<host::Connection> watcher;
  const std::string waiting =
      "SELECT COUNT(*) FROM pg_stat_activity WHERE application_name = 'zorve' "
      "AND wait_event_type = 'Lock' AND datname = current_database()";
  if (postgres) {
    ASSERT_TRUE(demo.db().ExecuteScript("LOCK TABLE NVN IN SHARE ROW EXCLUSIVE MODE", err))
        << err.driver_text;
    watcher = host::OpenDatabase(demo.target(), host::OpenMode::kExisting, err);
    ASSERT_TRUE(watcher);
  }
  ZorveProcess december(args("12"));
  if (postgres) {
    AwaitValue(*watcher, waiting, "1");
  } else {
    AwaitOpen(december.pid(), demo.target());
  }
  ZorveProcess november(args("11"));
  if (postgres) {
    AwaitValue(*watcher, waiting, "2");
  } else {
    AwaitOpen(november.pid(), demo.target());
  }
  ASSERT_TRUE(demo.db().Rollback(err));
  const CliResult dec = december.Wait();
  const CliResult nov = november.Wait();
  ASSERT_EQ(nov.code, kExitOk) << nov.err << nov.out;
  ASSERT_EQ(dec.code, kExitLoggedErrors) << dec.err;
  const nlohmann::json n = nlohmann::json::parse(nov.out);
  const nlohmann::json d = nlohmann::json::parse(dec.out);
  EXPECT_GT(n["records_written"].get<int>(), 0);
  EXPECT_EQ(n["log"], nlohmann::json::array());
  EXPECT_EQ(n["problem_lines"], 0);
  // December's lines are all its own: as many as it wrote under its run.
  EXPECT_EQ(d["records_written"], 0);
  EXPECT_EQ(d["log"].back(), " Error Generacion No Realizada - REVISE");
  EXPECT_EQ(std::to_string(d["log"].size()),
            QueryText(demo.db(), "SELECT COUNT(*) FROM RRU WHERE EJECUCION = " +
                                     std::to_string(d["run_id"].get<int>())));
  EXPECT_EQ(demo.Count("RRU"), std::to_string(d["log"].size()));
}

TEST_P(CliFaultEngineTest, InterruptedRunKeepsNothing) {
  DemoDatabase demo(GetParam(), 200);
  ASSERT_TRUE(demo.ok());
  ErrorState err;
  std::unique_ptr<ZorveProcess> run;
  if (GetParam() == host::Engine::kPostgres) {
    // The test adds, without committing, the record the run would write
    // 20th: the run writes 19 records and waits for the test's
    // transaction, and there it is interrupted.
    ASSERT_TRUE(demo.db().Begin(err));
    ASSERT_TRUE(demo.db().ExecuteScript(
        "INSERT INTO NVN (TIPO_NOM, CLASE_NOM, ANO, MES, PRD, ENVIO, "
        "CONSECUTIVO, FECHA, FECHA_FIN) VALUES ('01', 'OBR', '2026', '11', "
        "'01', '01', 20, '2026-11-01', '2026-11-30')",
        err))
        << err.driver_text;
    run = std::make_unique<ZorveProcess>(RunArgs(demo.target()));
    auto watcher = host::OpenDatabase(demo.target(), host::OpenMode::kExisting, err);
    ASSERT_TRUE(watcher);
    AwaitValue(*watcher,
               "SELECT COUNT(*) FROM pg_stat_activity WHERE application_name = "
               "'zorve' AND wait_event_type = 'Lock' AND datname = "
               "current_database()",
               "1");
  } else {
    // The test holds the database's write lock: the run waits for it,
    // once it has the database open.
    ASSERT_TRUE(demo.db().Begin(err));
    run = std::make_unique<ZorveProcess>(RunArgs(demo.target()));
    AwaitOpen(run->pid(), demo.target());
  }
  ASSERT_EQ(::kill(run->pid(), SIGTERM), 0);
  const CliResult r = run->Wait();
  ASSERT_TRUE(demo.db().Rollback(err));
  EXPECT_EQ(r.code, 128 + SIGTERM) << r.err;
  EXPECT_EQ(r.err, "zorve: interrupted: nothing was kept\n");
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(demo.Count("NVN"), "0");
  EXPECT_EQ(demo.Count("RRU"), "0");
  // The run's row of the register is the one thing written after the
  // interruption, and only where nothing has to be waited for: on SQLite
  // the test still held the write lock it needed.
  const std::vector<std::string> registered =
      testing::QueryRows(demo.db(), "SELECT RESULTADO, MENSAJE FROM EJE");
  if (GetParam() == host::Engine::kPostgres) {
    EXPECT_EQ(registered,
              (std::vector<std::string>{"interrupted|interrupted by SIGTERM"}));
  } else {
    EXPECT_TRUE(registered.empty());
  }
}

ZORVE_INSTANTIATE_FOR_ENGINES(CliFaultEngineTest);

}  // namespace
}  // namespace zorve::cli
