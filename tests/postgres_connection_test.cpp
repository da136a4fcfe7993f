// The PostgreSQL engine against a real server: the session it insists on,
// statements prepared once, queries that cannot write, a transaction that
// survives refused statements, text that arrives unchanged, passwords that
// never show and a lost connection that ends everything cleanly.
#include <gtest/gtest.h>
#include <libpq-fe.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "contracts/records.h"
#include "host/data/sql_table.h"
#include "host/data/text_codec.h"
#include "host/db/engine_offer.h"
#include "host/db/interruption.h"
#include "host/db/open.h"
#include "host/db/postgres/postgres_connection.h"
#include "host/db/postgres/postgres_errors.h"
#include "host/db/postgres/postgres_session.h"
#include "host/services/service_library.h"
#include "support/test_database.h"

namespace zorve::host {
namespace {

using zorve::testing::TestDatabase;

std::unique_ptr<TestDatabase> NewDatabase() {
  return TestDatabase::Create(Engine::kPostgres);
}

// `target` with `key`=`value` added as a connection parameter.
std::string WithParameter(const std::string& target, const std::string& key,
                          const std::string& value) {
  if (target.starts_with("postgresql://") || target.starts_with("postgres://"))
    return target + (target.find('?') == std::string::npos ? "?" : "&") + key +
           "=" + value;
  return target + " " + key + "=" + value;
}

TEST(PostgresConnectionTest, SessionSpeaksUtf8WithIsoDates) {
  const auto t = NewDatabase();
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(t->db().engine(), Engine::kPostgres);
  EXPECT_EQ(t->db().Placeholder(3), "$3");
  EXPECT_EQ(t->QueryText("SHOW client_encoding"), "UTF8");
  EXPECT_EQ(t->QueryText("SHOW standard_conforming_strings"), "on");
  EXPECT_EQ(t->QueryText("SELECT DATE '2028-02-29'"), "2028-02-29");
  EXPECT_EQ(t->QueryText("SELECT 0.1::float8 * 3"), "0.30000000000000004");
  const std::string name = t->QueryText("SELECT current_database()");
  EXPECT_NE(t->db().Describe().find(name), std::string::npos)
      << t->db().Describe();
}

TEST(PostgresConnectionTest, EmptyTargetMeansTheEnvironment) {
  const auto t = NewDatabase();
  ASSERT_NE(t, nullptr);
  char* error = nullptr;
  PQconninfoOption* options = PQconninfoParse(t->target().c_str(), &error);
  ASSERT_NE(options, nullptr) << error;
  const std::pair<const char*, const char*> variables[] = {
      {"host", "PGHOST"}, {"port", "PGPORT"}, {"user", "PGUSER"},
      {"dbname", "PGDATABASE"}};
  for (const auto& [keyword, variable] : variables) {
    ::unsetenv(variable);
    for (PQconninfoOption* o = options; o->keyword; ++o) {
      if (o->val && std::string_view(o->keyword) == keyword)
        ::setenv(variable, o->val, 1);
    }
  }
  PQconninfoFree(options);
  ErrorState err;
  const auto db = OpenDatabase("", OpenMode::kExisting, err);
  for (const auto& [keyword, variable] : variables) ::unsetenv(variable);
  ASSERT_NE(db, nullptr) << err.driver_text;
  EXPECT_EQ(db->engine(), Engine::kPostgres);
  EXPECT_NE(db->Describe().find(t->QueryText("SELECT current_database()")),
            std::string::npos)
      << db->Describe();
}

TEST(PostgresConnectionTest, RefusesToRunWithoutStandardConformingStrings) {
  const auto t = NewDatabase();
  ASSERT_NE(t, nullptr);
  // Set for the database: every new session starts with it off.
  t->Exec("ALTER DATABASE " + t->QueryText("SELECT current_database()") +
          " SET standard_conforming_strings = off");
  ErrorState err;
  EXPECT_EQ(OpenDatabase(t->target(), OpenMode::kExisting, err), nullptr);
  EXPECT_EQ(err.text, "standard_conforming_strings is off");
  EXPECT_EQ(err.code, 55000);

  // Turned off inside a session: nothing runs from then on.
  ASSERT_TRUE(t->db().ExecuteScript("SET standard_conforming_strings = off",
                                    err));
  EXPECT_EQ(t->db().Prepare("SELECT 1", err), nullptr);
  EXPECT_EQ(err.text, "standard_conforming_strings is off");
  EXPECT_FALSE(t->db().Begin(err));
  EXPECT_FALSE(t->db().ExecuteScript("SELECT 1", err));
}

TEST(PostgresConnectionTest, RefusesADatabaseThatCannotHoldTheText) {
  const auto t = NewDatabase();
  ASSERT_NE(t, nullptr);
  const std::string name = t->QueryText("SELECT current_database()");
  const std::string latin = name + "_latin1";
  t->Exec("CREATE DATABASE " + latin +
          " TEMPLATE template0 ENCODING 'LATIN1' LC_COLLATE 'C' LC_CTYPE 'C'");
  std::string target = t->target();
  target.replace(target.find(name), name.size(), latin);
  ErrorState err;
  EXPECT_EQ(OpenDatabase(target, OpenMode::kExisting, err), nullptr);
  EXPECT_EQ(err.text, "database encoding is not UTF8");
  EXPECT_NE(err.driver_text.find("LATIN1"), std::string::npos)
      << err.driver_text;
  t->Exec("DROP DATABASE " + latin);
}

TEST(PostgresConnectionTest, PreparesOneStatementOnceAndReportsSqlState) {
  const auto t = NewDatabase();
  ASSERT_NE(t, nullptr);
  ErrorState err;
  const std::string sql = "SELECT CODIGO FROM CPT WHERE CODIGO = $1";
  auto a = t->db().Prepare(sql, err);
  auto b = t->db().Prepare(sql, err);
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(t->QueryText("SELECT count(*) FROM pg_prepared_statements WHERE "
                         "statement = 'SELECT CODIGO FROM CPT WHERE CODIGO = "
                         "$1'"),
            "1");
  // Each statement keeps its own rows even over one server statement.
  t->Exec("INSERT INTO CPT (CODIGO) VALUES ('A'), ('B')");
  const Value pa[] = {std::string("A")}, pb[] = {std::string("B")};
  ASSERT_TRUE(a->Run(pa, err));
  ASSERT_TRUE(b->Run(pb, err));
  ASSERT_TRUE(a->Step(err));
  EXPECT_EQ(std::get<std::string>(a->Column(0)), "A");
  EXPECT_EQ(a->ColumnName(0), "codigo");

  const std::pair<const char*, int> refused[] = {
      {"SELECT 1; DELETE FROM CPT", 42601},
      {"", 42601},
      {"  ;  ", 42601},
      {"SELEC 1", 42601},
      {"SELECT * FROM NOSUCH", 6944177},  // 42P01
      {"COPY CPT TO STDOUT", 566560},  // 0A000
      {"SELECT NOSUCH FROM CPT", 42703},
  };
  for (const auto& [text, code] : refused) {
    EXPECT_EQ(t->db().Prepare(text, err), nullptr) << text;
    EXPECT_EQ(err.code, code) << text << ": " << err.driver_text;
  }
  EXPECT_EQ(err.text, "column does not exist");
  EXPECT_NE(err.driver_text.find("column \"nosuch\" does not exist"),
            std::string::npos)
      << err.driver_text;
  EXPECT_EQ(err.driver_text.find('\n'), std::string::npos);
}

TEST(PostgresConnectionTest, UnusedStatementsDoNotPileUpOnTheServer) {
  const auto t = NewDatabase();
  ASSERT_NE(t, nullptr);
  ErrorState err;
  const auto held = t->db().Prepare("SELECT 'held'", err);
  ASSERT_NE(held, nullptr);
  for (int i = 0; i < 1200; ++i) {
    ASSERT_NE(t->db().Prepare("SELECT " + std::to_string(i), err), nullptr)
        << err.driver_text;
  }
  EXPECT_LE(std::stoi(t->QueryText(
                "SELECT count(*) FROM pg_prepared_statements")),
            600);
  ASSERT_TRUE(held->Run({}, err)) << err.driver_text;
  ASSERT_TRUE(held->Step(err));
  EXPECT_EQ(std::get<std::string>(held->Column(0)), "held");
}

TEST(PostgresConnectionTest, SqlStatesBecomeCodes) {
  const std::pair<const char*, int> cases[] = {
      {"23505", 23505}, {"08006", 8006}, {"00000", 0},
      {"42P01", 6944177}, {"0A000", 566560}, {"XX000", 57066976},
      {"", 0}, {"2350", 0}, {"23a05", 0},
  };
  for (const auto& [state, code] : cases) {
    EXPECT_EQ(pg::SqlStateCode(state), code) << state;
  }
  EXPECT_EQ(pg::SqlStateText("23505"), "unique violation");
  EXPECT_EQ(pg::SqlStateText("23P01"), "integrity constraint violation");
  EXPECT_EQ(pg::OneLine("ERROR:  x\nDETAIL:  y\n"), "ERROR:  x DETAIL:  y");
}

TEST(PostgresConnectionTest, QueriesCannotWriteEvenWhenTheyTry) {
  const auto t = NewDatabase();
  ASSERT_NE(t, nullptr);
  t->Exec("CREATE SEQUENCE SEQ");
  const std::pair<const char*, bool> read_only[] = {
      {"SELECT * FROM CPT", true},
      {" /* note */ (SELECT 1)", true},
      {"WITH x AS (SELECT 1 AS n) SELECT n FROM x", true},
      {"VALUES (1)", true},
      {"DELETE FROM CPT", false},
      {"INSERT INTO CPT (CODIGO) VALUES ('A') RETURNING CODIGO", false},
      {"CREATE TABLE X (A int)", false},
      {"BEGIN", false},
      {"SET standard_conforming_strings = off", false},
  };
  ErrorState err;
  for (const auto& [sql, expected] : read_only) {
    const auto stmt = t->db().Prepare(sql, err);
    ASSERT_NE(stmt, nullptr) << sql << ": " << err.driver_text;
    EXPECT_EQ(stmt->ReadOnly(), expected) << sql;
  }
  // Texts that look like queries and write: refused, in a transaction and
  // outside one, and the transaction goes on.
  const char* writers[] = {
      "WITH x AS (INSERT INTO CPT (CODIGO) VALUES ('W') RETURNING CODIGO) "
      "SELECT * FROM x",
      "SELECT * INTO CPT_COPY FROM CPT",
      "SELECT nextval('SEQ')",
  };
  for (bool in_transaction : {true, false}) {
    if (in_transaction) {
      ASSERT_TRUE(t->db().Begin(err));
    }
    for (const char* sql : writers) {
      const auto stmt = t->db().Prepare(sql, err);
      ASSERT_NE(stmt, nullptr) << sql << ": " << err.driver_text;
      EXPECT_TRUE(stmt->ReadOnly()) << sql;
      EXPECT_FALSE(stmt->Run({}, err)) << sql;
      EXPECT_EQ(err.code, 25006) << sql << ": " << err.driver_text;
    }
    // Settings changed by a query do not outlive it.
    const auto set = t->db().Prepare(
        "SELECT set_config('standard_conforming_strings', 'off', false)", err);
    ASSERT_NE(set, nullptr);
    EXPECT_TRUE(set->Run({}, err)) << err.driver_text;
    EXPECT_EQ(t->QueryText("SHOW standard_conforming_strings"), "on");
    t->Exec("INSERT INTO CPT (CODIGO) VALUES ('" +
            std::string(in_transaction ? "T" : "N") + "')");
    if (in_transaction) {
      ASSERT_TRUE(t->db().Commit(err)) << err.driver_text;
    }
  }
  EXPECT_EQ(t->QueryText("SELECT string_agg(CODIGO, ',' ORDER BY CODIGO) "
                         "FROM CPT"),
            "N,T");
  EXPECT_EQ(t->QueryText("SELECT count(*) FROM pg_class WHERE relname = "
                         "'cpt_copy'"),
            "0");
  EXPECT_EQ(t->QueryText("SELECT last_value FROM SEQ"), "1");
  EXPECT_EQ(t->QueryText("SELECT is_called::text FROM SEQ"), "false");
}

// A query's rows in a transaction come a block at a time from a cursor of
// the server's, whole and in order, while other statements run, write and
// are refused between the blocks; a later block cannot write either; the
// cursor goes when its rows are read, and its rows end with the
// transaction.
TEST(PostgresConnectionTest, ALargeResultComesABlockAtATimeWholeAndInOrder) {
  const auto t = NewDatabase();
  ASSERT_NE(t, nullptr);
  const int n = 3 * pg::Session::kBlockRows + 5;
  t->Exec("CREATE TABLE BIG (N int PRIMARY KEY); INSERT INTO BIG SELECT "
          "generate_series(1, " + std::to_string(n) + "); CREATE SEQUENCE SEQ; "
          "CREATE FUNCTION bump() RETURNS int AS 'SELECT nextval(''SEQ'')::int' "
          "LANGUAGE sql VOLATILE");
  ErrorState err;
  ASSERT_TRUE(t->db().Begin(err));
  const auto all = t->db().Prepare("SELECT N FROM BIG ORDER BY N", err);
  ASSERT_NE(all, nullptr) << err.driver_text;
  ASSERT_TRUE(all->Run({}, err)) << err.driver_text;
  int expected = 0;
  while (all->Step(err)) {
    ASSERT_EQ(all->Column(0), Value{std::int64_t{++expected}});
    if (expected % 1000 != 0) continue;
    // Between blocks: a refused statement, a write, another query.
    EXPECT_FALSE(t->db().ExecuteScript("SELECT 1 / 0", err));
    t->Exec("INSERT INTO CPT (CODIGO) VALUES ('C" + std::to_string(expected / 1000) + "')");
    EXPECT_EQ(t->QueryText("SELECT count(*) FROM pg_cursors WHERE name LIKE 'zorve_cursor_%'"), "1");
  }
  EXPECT_TRUE(err.ok()) << err.driver_text;
  EXPECT_EQ(expected, n);
  EXPECT_EQ(t->QueryText("SELECT count(*) FROM pg_cursors WHERE name LIKE 'zorve_cursor_%'"), "0");
  EXPECT_EQ(t->QueryText("SELECT count(*) FROM CPT"), std::to_string(n / 1000));

  // A function that writes, first called in the third block: refused
  // there, and the transaction goes on.
  const auto writes = t->db().Prepare(
      "SELECT N, CASE WHEN N > " + std::to_string(2 * pg::Session::kBlockRows) +
          " THEN bump() ELSE 0 END FROM BIG ORDER BY N", err);
  ASSERT_NE(writes, nullptr) << err.driver_text;
  ASSERT_TRUE(writes->Run({}, err)) << err.driver_text;
  int read = 0;
  while (writes->Step(err)) ++read;
  EXPECT_EQ(read, 2 * pg::Session::kBlockRows);
  EXPECT_EQ(err.code, 25006) << err.driver_text;
  EXPECT_EQ(t->QueryText("SELECT count(*) FROM pg_cursors WHERE name LIKE 'zorve_cursor_%'"), "0");
  t->Exec("INSERT INTO CPT (CODIGO) VALUES ('W')");
  ASSERT_TRUE(t->db().Commit(err)) << err.driver_text;
  EXPECT_EQ(t->QueryText("SELECT is_called::text FROM SEQ"), "false");
  EXPECT_EQ(t->QueryText("SELECT count(*) FROM CPT"), std::to_string(n / 1000 + 1));

  // The rows still in the server when the transaction ends are gone.
  ASSERT_TRUE(t->db().Begin(err));
  ASSERT_TRUE(all->Run({}, err)) << err.driver_text;
  ASSERT_TRUE(t->db().Commit(err)) << err.driver_text;
  read = 0;
  while (all->Step(err)) ++read;
  EXPECT_EQ(read, pg::Session::kBlockRows);
  EXPECT_FALSE(err.ok());
  // Outside a transaction a query's rows come whole.
  ASSERT_TRUE(all->Run({}, err)) << err.driver_text;
  read = 0;
  while (all->Step(err)) ++read;
  EXPECT_TRUE(err.ok()) << err.driver_text;
  EXPECT_EQ(read, n);
}

// A scan of the numbers 1 to `n`, its rows one at a time.
std::unique_ptr<Statement> Numbers(Connection& db, int n, ErrorState& err,
                                   const std::string& more = "") {
  return db.Prepare("SELECT N" + more + " FROM generate_series(1, " +
                        std::to_string(n) + ") AS N",
                    StatementKind::kBuiltScan, err);
}

// Steps `st` to its end, checking that its rows count on from `read`.
int ReadOn(Statement& st, int read, ErrorState& err) {
  while (st.Step(err)) {
    if (st.Column(0) != Value{std::int64_t{++read}}) return -read;
  }
  return read;
}

// A scan's rows stay whole and in order however statements meet it: other
// statements run (writes, refusals, other scans left open, commit) between
// its rows, it runs again before its end, or it goes before its end; the
// session is usable after each, inside a transaction and outside.
TEST(PostgresConnectionTest, ScannedRowsStayExactWhateverRunsBetweenThem) {
  const auto t = NewDatabase();
  ASSERT_NE(t, nullptr);
  constexpr int kRows = 20000;
  for (const bool in_transaction : {false, true}) {
    SCOPED_TRACE(in_transaction);
    ErrorState err;
    if (in_transaction) {
      ASSERT_TRUE(t->db().Begin(err));
    }
    const auto a = Numbers(t->db(), kRows, err);
    ASSERT_NE(a, nullptr) << err.driver_text;
    ASSERT_TRUE(a->Run({}, err)) << err.driver_text;
    std::unique_ptr<Statement> b;
    int read = 0, read_b = 0;
    while (a->Step(err)) {
      ASSERT_EQ(a->Column(0), Value{std::int64_t{++read}});
      if (read % 5000 != 1) continue;
      // Another scan left open, a refused statement, a write, a query.
      if (b) {
        ASSERT_EQ(read_b = ReadOn(*b, read_b, err), 5000) << err.driver_text;
      }
      b = Numbers(t->db(), 5000, err);
      ASSERT_NE(b, nullptr) << err.driver_text;
      ASSERT_TRUE(b->Run({}, err)) << err.driver_text;
      ASSERT_TRUE(b->Step(err)) << err.driver_text;
      read_b = 1;
      EXPECT_FALSE(t->db().ExecuteScript("SELECT 1 / 0", err));
      t->Exec("INSERT INTO CPT (CODIGO) VALUES ('S" + std::to_string(read / 5000) + "')");
      EXPECT_EQ(t->QueryText("SELECT count(*) FROM CPT"), std::to_string(read / 5000 + 1));
      // The current row is still there.
      EXPECT_EQ(a->Column(0), Value{std::int64_t{read}});
    }
    EXPECT_TRUE(err.ok()) << err.driver_text;
    EXPECT_EQ(read, kRows);
    EXPECT_EQ(ReadOn(*b, read_b, err), 5000) << err.driver_text;
    // Run again before its end, then gone before its end.
    ASSERT_TRUE(a->Run({}, err));
    ASSERT_EQ(ReadOn(*a, 0, err), kRows) << err.driver_text;
    auto gone = Numbers(t->db(), 1000000, err);
    ASSERT_TRUE(gone != nullptr && gone->Run({}, err)) << err.driver_text;
    ASSERT_TRUE(gone->Step(err) && gone->Step(err));
    ASSERT_TRUE(gone->Run({}, err));
    ASSERT_TRUE(gone->Step(err) && gone->Step(err));
    ASSERT_EQ(gone->Column(0), Value{std::int64_t{2}});
    gone.reset();
    ASSERT_TRUE(a->Run({}, err));
    ASSERT_TRUE(a->Step(err));
    // Commit (or rollback) with rows to come: they are all still there.
    if (in_transaction) {
      ASSERT_TRUE(t->db().Commit(err)) << err.driver_text;
    }
    ASSERT_EQ(ReadOn(*a, 1, err), kRows) << err.driver_text;
    EXPECT_EQ(t->QueryText("SELECT count(*) FROM CPT"), "4");
    t->Exec("DELETE FROM CPT");
  }
}

// A failure after some rows: the rows before it, then the failure, which
// undoes nothing written before the scan, whether the rows came straight
// from the server or waited in memory while another statement ran.
TEST(PostgresConnectionTest, AScanFailingAfterSomeRowsGivesThemThenTheFailure) {
  const auto t = NewDatabase();
  ASSERT_NE(t, nullptr);
  for (const bool in_transaction : {false, true}) {
    for (const bool waited : {false, true}) {
      SCOPED_TRACE(std::to_string(in_transaction) + std::to_string(waited));
      ErrorState err;
      if (in_transaction) {
        ASSERT_TRUE(t->db().Begin(err));
      }
      t->Exec("INSERT INTO CPT (CODIGO) VALUES ('K')");
      const auto st = Numbers(t->db(), 10000, err, ", 10 / (N - 5000)");
      ASSERT_NE(st, nullptr) << err.driver_text;
      ASSERT_TRUE(st->Run({}, err)) << err.driver_text;
      int read = ReadOn(*st, 0, err);
      if (waited) {
        ASSERT_TRUE(st->Run({}, err)) << err.driver_text;
        ASSERT_TRUE(st->Step(err));
        EXPECT_EQ(t->QueryText("SELECT count(*) FROM CPT"), "1");
        read = ReadOn(*st, 1, err);
      }
      EXPECT_EQ(read, 4999);
      EXPECT_EQ(err.code, 22012) << err.driver_text;
      EXPECT_FALSE(st->Step(err));
      EXPECT_TRUE(err.ok());
      // Failing at its start, it fails when run.
      const auto at_start = Numbers(t->db(), 10, err, ", 1 / (N - 1)");
      ASSERT_NE(at_start, nullptr) << err.driver_text;
      EXPECT_FALSE(at_start->Run({}, err));
      EXPECT_EQ(err.code, 22012) << err.driver_text;
      if (in_transaction) {
        ASSERT_TRUE(t->db().Commit(err)) << err.driver_text;
      }
      EXPECT_EQ(t->QueryText("SELECT count(*) FROM CPT"), "1");
      t->Exec("DELETE FROM CPT");
    }
  }
}

// A lost connection in the middle of a scan: the rows that arrived, then
// the one error of a lost connection, for the scan and everything after.
TEST(PostgresConnectionTest, AScanMeetingALostConnectionEndsWithIt) {
  const auto t = NewDatabase();
  ASSERT_NE(t, nullptr);
  ErrorState err;
  ASSERT_TRUE(t->db().Begin(err));
  const std::string pid = t->QueryText("SELECT pg_backend_pid()");
  const auto st = Numbers(t->db(), 10000000, err);
  ASSERT_TRUE(st != nullptr && st->Run({}, err)) << err.driver_text;
  ASSERT_TRUE(st->Step(err));
  auto other = OpenDatabase(t->target(), OpenMode::kExisting, err);
  ASSERT_NE(other, nullptr) << err.driver_text;
  EXPECT_EQ(testing::QueryText(*other, "SELECT pg_terminate_backend(" + pid + ", 10000)"), "1");
  const int read = ReadOn(*st, 1, err);
  EXPECT_GT(read, 0);
  EXPECT_LT(read, 10000000);
  EXPECT_EQ(err.code, 8006) << err.driver_text;
  EXPECT_EQ(err.text, "connection to the database server lost");
  EXPECT_FALSE(st->Step(err));
  EXPECT_EQ(t->db().Prepare("SELECT 2", err), nullptr);
  EXPECT_EQ(err.code, 8006);
  EXPECT_FALSE(t->db().Commit(err));
  EXPECT_EQ(err.code, 8006);
}

// An interruption in the middle of a scan stops it: the server's query is
// cancelled, the transaction is lost and rolled back, and the session
// runs the bookkeeping after it. In a process of its own, since an
// interruption is the whole process's.
TEST(PostgresConnectionTest, AnInterruptedScanStopsAndLeavesTheSessionUsable) {
  const auto t = NewDatabase();
  ASSERT_NE(t, nullptr);
  const std::string target = t->target();
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  auto scan = [&target] {
    auto fail = [](const char* what, const ErrorState& err) {
      std::fprintf(stderr, "%s: %s\n", what, err.driver_text.c_str());
      std::_Exit(1);
    };
    ErrorState err;
    auto db = OpenDatabase(target, OpenMode::kExisting, err);
    if (!db || !db->Begin(err)) fail("open", err);
    const auto st = Numbers(*db, 10000000, err);
    if (!st || !st->Run({}, err) || !st->Step(err)) fail("run", err);
    CatchInterrupts();
    std::raise(SIGINT);
    const int read = ReadOn(*st, 1, err);
    if (read != 1 || err.ok()) fail("still reading", err);
    if (db->Commit(err)) fail("committed", err);
    if (!db->Rollback(err)) fail("rollback", err);
    const AfterInterruption after;
    if (testing::QueryText(*db, "SELECT 7") != "7") fail("after", err);
    std::_Exit(0);
  };
  EXPECT_EXIT(scan(), ::testing::ExitedWithCode(0), "");
}

// An interruption that arrives while the work waits for the server stops
// the queries of a connection and of the one reading alongside it: each
// session's query is cancelled on the server (the connection alongside,
// opened last, does not take the first one's place).
TEST(PostgresConnectionTest, AnInterruptionStopsTheQueriesAlongsideToo) {
  const auto t = NewDatabase();
  ASSERT_NE(t, nullptr);
  const std::string target = t->target();
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  auto scans = [&target] {
    auto fail = [](const char* what, const ErrorState& err) {
      std::fprintf(stderr, "%s: %s\n", what, err.driver_text.c_str());
      std::_Exit(1);
    };
    ErrorState err;
    auto db = OpenDatabase(target, OpenMode::kReadOnly, err);
    if (!db || !OfferOf(*db).BeginReading(err)) fail("open", err);
    auto alongside = OfferOf(*db).OpenAlongside();
    if (!alongside) fail("alongside", err);
    // Queries that would run for minutes, each stopped in any case by a
    // timeout far longer than a cancelled query takes.
    const std::string slow_sql = "SELECT COUNT(*) FROM generate_series(1, 100000000000)";
    for (Connection* c : {db.get(), alongside.get()}) {
      if (!c->ExecuteScript("SET LOCAL statement_timeout = '100s'", err)) fail("timeout", err);
    }
    const auto there = alongside->Prepare(slow_sql, StatementKind::kBuiltScan, err);
    if (!there || !there->Start({}, err)) fail("start alongside", err);
    const auto here = db->Prepare(slow_sql, StatementKind::kBuiltScan, err);
    if (!here) fail("prepare", err);
    CatchInterrupts();
    const auto start = std::chrono::steady_clock::now();
    // The signal comes while this thread waits for the first row here.
    std::thread signal([] {
      std::this_thread::sleep_for(std::chrono::seconds(1));
      ::kill(::getpid(), SIGINT);
    });
    const bool ran = here->Run({}, err);
    signal.join();
    if (ran || err.ok()) fail("still running here", err);
    if (there->Step(err) || err.ok()) fail("still running alongside", err);
    if (std::chrono::steady_clock::now() - start > std::chrono::seconds(50))
      fail("not cancelled", err);
    std::_Exit(0);
  };
  EXPECT_EXIT(scans(), ::testing::ExitedWithCode(0), "");
}

TEST(PostgresConnectionTest, RefusedStatementsAndAddsLeaveTheTransactionGoing) {
  const auto t = NewDatabase();
  ASSERT_NE(t, nullptr);
  SqlTable cpt(TableId::CPT, t->db());
  cpt.Open(0);
  ASSERT_TRUE(cpt.error().ok()) << cpt.error().driver_text;
  ErrorState err;
  ASSERT_TRUE(t->db().Begin(err));
  auto add = [&](const char* code) {
    cpt.Clear();
    cpt.buffer().Set(CPT::CODIGO, code);
    cpt.Add();
    return cpt.error();
  };
  EXPECT_TRUE(add("A").ok());
  const ErrorState duplicate = add("A");
  EXPECT_EQ(duplicate.text, "unique violation");
  EXPECT_EQ(duplicate.code, 23505);
  EXPECT_NE(duplicate.driver_text.find("cpt_pkey"), std::string::npos)
      << duplicate.driver_text;
  EXPECT_EQ(add("B ").code, 23514);  // a key with a trailing blank
  for (const char* refused : {"SELECT * FROM NOSUCH", "SELECT 1 / 0",
                              "SELECT * FROM CPT WHERE CODIGO = 1"}) {
    cpt.Execute(refused);
    EXPECT_FALSE(cpt.error().ok()) << refused;
  }
  EXPECT_TRUE(add("B").ok()) << cpt.error().driver_text;
  cpt.Execute("SELECT * FROM CPT ORDER BY CODIGO");
  ASSERT_TRUE(cpt.error().ok()) << cpt.error().driver_text;
  std::string codes;
  while (cpt.Next() == 0) codes += std::string(cpt.buffer().Get(CPT::CODIGO));
  EXPECT_EQ(codes, "AB");
  ASSERT_TRUE(t->db().Commit(err)) << err.driver_text;
  EXPECT_EQ(t->QueryText("SELECT string_agg(CODIGO, ',' ORDER BY CODIGO) "
                         "FROM CPT"),
            "A,B");
}

// A statement's tables are known only while the session holds them for
// the transaction: a built query's own table, another query's as its plan
// names them (through views too), when every one is held.
TEST(PostgresConnectionTest, ReadTablesAreKnownOnlyWhileHeld) {
  const auto t = NewDatabase();
  ASSERT_NE(t, nullptr);
  t->Exec("CREATE VIEW CPT_VIEW AS SELECT * FROM CPT");
  const std::vector<std::string> held = {"CPT", "NVDJ"};
  struct Case {
    const char* sql;
    StatementKind kind;
    std::vector<std::string> tables;  // empty: not known
  } const cases[] = {
      {"SELECT * FROM CPT WHERE CODIGO = $1", StatementKind::kBuiltQuery, {"CPT"}},
      {"SELECT * FROM EMP WHERE CODIGO = $1", StatementKind::kBuiltQuery, {}},
      {"SELECT * FROM CPT WHERE CODIGO IN (SELECT CODIGO FROM EMP)",
       StatementKind::kBuiltQuery, {}},
      {"WITH x AS (SELECT * FROM EMP) SELECT * FROM CPT", StatementKind::kBuiltQuery, {}},
      {"SELECT * FROM CPT c JOIN NVDJ n ON n.CODIGO = c.CODIGO", StatementKind::kAny,
       {"CPT", "NVDJ"}},
      {"SELECT * FROM CPT_VIEW", StatementKind::kAny, {"CPT"}},
      {"SELECT * FROM CPT, EMP", StatementKind::kAny, {}},
      {"SELECT relname FROM pg_class", StatementKind::kAny, {}},
      {"DELETE FROM CPT", StatementKind::kAny, {}},
  };
  ErrorState err;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sql);
    const auto st = t->db().Prepare(c.sql, c.kind, err);
    ASSERT_NE(st, nullptr) << err.driver_text;
    EXPECT_EQ(st->ReadTables(), nullptr);  // nothing held outside
    ASSERT_TRUE(t->db().Begin(err));
    EXPECT_FALSE(OfferOf(t->db()).changes().stable());
    ASSERT_TRUE(OfferOf(t->db()).HoldForReading(held, err)) << err.driver_text;
    EXPECT_TRUE(OfferOf(t->db()).changes().stable());
    const std::vector<std::string>* tables = st->ReadTables();
    if (c.tables.empty()) {
      EXPECT_EQ(tables, nullptr);
    } else {
      ASSERT_NE(tables, nullptr);
      EXPECT_EQ(*tables, c.tables);
    }
    ASSERT_TRUE(t->db().Commit(err));
    EXPECT_FALSE(OfferOf(t->db()).changes().stable());
    EXPECT_EQ(st->ReadTables(), nullptr);
  }
  // A table that cannot be locked holds nothing, and the transaction goes on.
  ASSERT_TRUE(t->db().Begin(err));
  const std::vector<std::string> missing = {"CPT", "NO_SUCH_TABLE"};
  EXPECT_FALSE(OfferOf(t->db()).HoldForReading(missing, err));
  EXPECT_FALSE(OfferOf(t->db()).changes().stable());
  EXPECT_EQ(t->QueryText("SELECT count(*) FROM CPT"), "0");
  ASSERT_TRUE(t->db().Commit(err)) << err.driver_text;
}

TEST(PostgresConnectionTest, BuiltQueriesRunUnguardedAndPassedTextNever) {
  const auto t = NewDatabase();
  ASSERT_NE(t, nullptr);
  SqlTable cpt(TableId::CPT, t->db());
  cpt.Open(0);
  // A text that looks like a query and writes. Prepared as a built query it
  // runs as it is (which is why only the data layer's own queries, which
  // only read, are ever prepared so); any other way, over the same server
  // statement and before or after it, it cannot write.
  const std::string writer =
      "WITH x AS (INSERT INTO CPT (CODIGO) VALUES ('W') RETURNING CODIGO) "
      "SELECT * FROM x";
  ErrorState err;
  const auto plain = t->db().Prepare(writer, err);
  ASSERT_NE(plain, nullptr) << err.driver_text;
  EXPECT_TRUE(plain->ReadOnly());
  auto refused = [&] {
    EXPECT_FALSE(plain->Run({}, err));
    EXPECT_EQ(err.code, 25006) << err.driver_text;
    cpt.Execute(writer);
    EXPECT_EQ(cpt.error().code, 25006) << cpt.error().driver_text;
  };
  for (bool in_transaction : {true, false}) {
    t->Exec("DELETE FROM CPT");
    if (in_transaction) {
      ASSERT_TRUE(t->db().Begin(err));
    }
    refused();
    const auto built = t->db().Prepare(writer, StatementKind::kBuiltQuery, err);
    ASSERT_NE(built, nullptr) << err.driver_text;
    EXPECT_TRUE(built->ReadOnly());
    ASSERT_TRUE(built->Run({}, err)) << err.driver_text;
    if (in_transaction) {
      ASSERT_TRUE(t->db().Commit(err)) << err.driver_text;
    }
    refused();
    EXPECT_EQ(t->QueryText("SELECT count(*) FROM CPT"), "1");
  }
  // A text that does not look like a query may write however it is
  // prepared, so it runs as any statement that may write.
  const auto built_delete =
      t->db().Prepare("DELETE FROM CPT", StatementKind::kBuiltQuery, err);
  ASSERT_NE(built_delete, nullptr);
  EXPECT_FALSE(built_delete->ReadOnly());
}

TEST(PostgresConnectionTest, AFailureUndoesNothingThatCameBeforeIt) {
  const auto t = NewDatabase();
  ASSERT_NE(t, nullptr);
  SqlTable cpt(TableId::CPT, t->db());
  cpt.Open(0);
  ASSERT_TRUE(cpt.error().ok()) << cpt.error().driver_text;
  ErrorState err;
  const auto failing_built = t->db().Prepare(
      "SELECT CAST($1 AS integer)", StatementKind::kBuiltQuery, err);
  ASSERT_NE(failing_built, nullptr) << err.driver_text;
  // Every kind of operation, succeeding and failing after writes.
  enum class Op { kAdd, kFetch, kBuilt, kPassThrough, kScript, kPrepare };
  const struct {
    Op op;
    std::string text;
    bool ok;
  } steps[] = {
      {Op::kAdd, "A", true},
      {Op::kBuilt, "x", false},
      {Op::kAdd, "B", true},
      {Op::kPassThrough, "SELECT 1 / 0", false},
      {Op::kAdd, "C", true},
      {Op::kPassThrough, "SELECT * FROM CPT", true},
      {Op::kAdd, "A", false},
      {Op::kFetch, "C", true},
      {Op::kScript, "INSERT INTO CPT (CODIGO) VALUES ('D')", true},
      {Op::kScript, "INSERT INTO CPT (CODIGO) VALUES ('X'); SELECT 1 / 0", false},
      {Op::kFetch, "D", true},
      {Op::kPrepare, "SELECT * FROM NOSUCH", false},
      {Op::kFetch, "X", false},
      {Op::kBuilt, "7", true},
      {Op::kAdd, "E", true},
  };
  ASSERT_TRUE(t->db().Begin(err));
  for (const auto& [op, text, ok] : steps) {
    bool done = false;
    switch (op) {
      case Op::kAdd:
        cpt.Clear();
        cpt.buffer().Set(CPT::CODIGO, text);
        cpt.Add();
        done = cpt.error().ok();
        break;
      case Op::kFetch:
        cpt.Clear();
        cpt.buffer().Set(CPT::CODIGO, text);
        done = cpt.FetchByKey() == 0;
        break;
      case Op::kBuilt: {
        const Value param{text};
        done = failing_built->Run({&param, 1}, err);
        break;
      }
      case Op::kPassThrough:
        cpt.Execute(text);
        done = cpt.error().ok();
        while (cpt.Next() == 0) {
        }
        break;
      case Op::kScript:
        done = t->db().ExecuteScript(text, err);
        break;
      case Op::kPrepare:
        done = t->db().Prepare(text, err) != nullptr;
        break;
    }
    EXPECT_EQ(done, ok) << text;
  }
  ASSERT_TRUE(t->db().Commit(err)) << err.driver_text;
  EXPECT_EQ(t->QueryText("SELECT string_agg(CODIGO, ',' ORDER BY CODIGO) "
                         "FROM CPT"),
            "A,B,C,D,E");
}

TEST(PostgresConnectionTest, QuotesAndBackslashesChangeNoStatement) {
  const auto t = NewDatabase();
  ASSERT_NE(t, nullptr);
  const std::string values[] = {
      "O'Brien",   "\\",         "\\'",          "' OR '1'='1",
      "''",        "\\'; DROP TABLE OGR--", "\\\\''\\", "a\\nb'",
  };
  SqlTable ogr(TableId::OGR, t->db());
  SqlTable tim(TableId::TIM, t->db());
  ServiceLibrary services(t->db(), tim);
  ogr.Open(0);
  for (std::size_t i = 0; i < std::size(values); ++i) {
    ogr.Clear();
    ogr.buffer().Set(OGR::EMPLEADO, "E" + std::to_string(i));
    ogr.buffer().Set(OGR::AGRUPACION, values[i]);
    ogr.Add();
    ASSERT_TRUE(ogr.error().ok()) << values[i] << ": "
                                  << ogr.error().driver_text;
  }
  for (std::size_t i = 0; i < std::size(values); ++i) {
    ogr.Execute("SELECT * FROM OGR  WHERE  OGR.AGRUPACION = " +
                services.FNSQLFMT(values[i]) + " ORDER BY OGR.OFICIO");
    ASSERT_TRUE(ogr.error().ok()) << values[i] << ": "
                                  << ogr.error().driver_text;
    std::vector<std::string> found;
    while (ogr.Next() == 0)
      found.emplace_back(ogr.buffer().Get(OGR::EMPLEADO));
    EXPECT_EQ(found, std::vector<std::string>{"E" + std::to_string(i)})
        << values[i];
  }
  EXPECT_EQ(t->QueryText("SELECT count(*) FROM OGR"),
            std::to_string(std::size(values)));
}

TEST(PostgresConnectionTest, AccentedTextRoundTrips) {
  const auto t = NewDatabase();
  ASSERT_NE(t, nullptr);
  // Windows-1252: "José Muñoz Ñandú €Š", then every upper byte, then the
  // five bytes the code page leaves undefined; the field's capacity in
  // characters, so a count in bytes would refuse it.
  std::string name = "Jos\xE9 Mu\xF1oz \xD1" "and\xFA \x80\x8A";
  for (int c = 0xA0; name.size() < 55; ++c) name.push_back(static_cast<char>(c));
  name += "\x81\x8D\x8F\x90\x9D";
  ASSERT_EQ(name.size(), EMP::NOMBRE.capacity());
  SqlTable emp(TableId::EMP, t->db());
  emp.Open(0);
  emp.Clear();
  emp.buffer().Set(EMP::CODIGO, "N\xDA\xD1" "EZ");
  emp.buffer().Set(EMP::NOMBRE, name);
  emp.Add();
  ASSERT_TRUE(emp.error().ok()) << emp.error().driver_text;
  const std::string stored = t->QueryText("SELECT NOMBRE FROM EMP");
  EXPECT_EQ(stored.substr(0, 26),
            "Jos\u00e9 Mu\u00f1oz \u00d1and\u00fa \u20ac\u0160");
  EXPECT_EQ(stored, Cp1252ToUtf8(name));
  EXPECT_EQ(t->QueryText("SELECT char_length(NOMBRE) FROM EMP"), "60");
  emp.Clear();
  emp.buffer().Set(EMP::CODIGO, "N\xDA\xD1" "EZ");
  ASSERT_EQ(emp.FetchByKey(), 0) << emp.error().driver_text;
  EXPECT_EQ(emp.buffer().Get(EMP::NOMBRE), name);
}

TEST(PostgresConnectionTest, PasswordsNeverShow) {
  const auto t = NewDatabase();
  ASSERT_NE(t, nullptr);
  const std::string secret = "Zx9'pa%ss";
  const std::string encoded = "Zx9%27pa%25ss";
  // The test server trusts its socket, so a password is accepted and
  // ignored: the connection works and still never shows it.
  ErrorState err;
  const auto ok = OpenDatabase(WithParameter(t->target(), "password", encoded),
                               OpenMode::kExisting, err);
  ASSERT_NE(ok, nullptr) << err.driver_text;
  EXPECT_EQ(ok->Describe().find("Zx9"), std::string::npos) << ok->Describe();

  const std::vector<std::string> failing = {
      "postgresql://zorve:" + encoded + "@/nosuchdb?host=/nonexistent",
      "postgresql://zorve:" + encoded + "%zz@/nosuchdb",
      "postgresql:///nosuchdb?host=/nonexistent&password=" + encoded,
      "host=/nonexistent dbname=nosuchdb password='Zx9\\'pa%ss'",
      WithParameter(t->target(), "password", encoded) + "&bogus=1",
  };
  for (std::size_t i = 0; i < failing.size(); ++i) {
    EXPECT_EQ(OpenPostgres(failing[i], err), nullptr) << "target " << i;
    EXPECT_FALSE(err.ok());
    for (const std::string& s : {secret, encoded, std::string("Zx9")}) {
      EXPECT_EQ(err.text.find(s), std::string::npos);
      EXPECT_EQ(err.driver_text.find(s), std::string::npos)
          << err.driver_text;
    }
  }
  // From the environment too, even when the server's own message quotes
  // it (here as the name of a role that does not exist).
  ::setenv("PGPASSWORD", secret.c_str(), 1);
  EXPECT_EQ(OpenDatabase(WithParameter(t->target(), "user", encoded),
                         OpenMode::kExisting, err),
            nullptr);
  ::unsetenv("PGPASSWORD");
  EXPECT_NE(err.driver_text.find("role \"********\" does not exist"),
            std::string::npos)
      << err.driver_text;
  EXPECT_EQ(err.driver_text.find("Zx9"), std::string::npos) << err.driver_text;
}

TEST(PostgresConnectionTest, LostConnectionEndsEverythingAndKeepsNothing) {
  const auto t = NewDatabase();
  ASSERT_NE(t, nullptr);
  SqlTable cpt(TableId::CPT, t->db());
  cpt.Open(0);
  ErrorState err;
  ASSERT_TRUE(t->db().Begin(err));
  cpt.Clear();
  cpt.buffer().Set(CPT::CODIGO, "A");
  cpt.Add();
  ASSERT_TRUE(cpt.error().ok()) << cpt.error().driver_text;

  const std::string pid = t->QueryText("SELECT pg_backend_pid()");
  auto other = OpenDatabase(t->target(), OpenMode::kExisting, err);
  ASSERT_NE(other, nullptr) << err.driver_text;
  auto kill = other->Prepare("SELECT pg_terminate_backend(" + pid + ", 10000)",
                             err);
  ASSERT_NE(kill, nullptr) << err.driver_text;
  ASSERT_TRUE(kill->Run({}, err)) << err.driver_text;

  cpt.buffer().Set(CPT::CODIGO, "B");
  cpt.Add();
  EXPECT_EQ(cpt.error().text, "connection to the database server lost");
  EXPECT_EQ(cpt.error().code, 8006);
  cpt.Execute("SELECT * FROM CPT");
  EXPECT_EQ(cpt.error().code, 8006);
  EXPECT_EQ(t->db().Prepare("SELECT 2", err), nullptr);
  EXPECT_EQ(err.code, 8006);
  EXPECT_FALSE(t->db().Commit(err));
  EXPECT_EQ(err.text, "connection to the database server lost");
  EXPECT_FALSE(t->db().Rollback(err));
  EXPECT_EQ(err.code, 8006);

  auto count = other->Prepare("SELECT count(*) FROM CPT", err);
  ASSERT_NE(count, nullptr);
  ASSERT_TRUE(count->Run({}, err));
  ASSERT_TRUE(count->Step(err));
  EXPECT_EQ(std::get<std::int64_t>(count->Column(0)), 0);
}

// A statement that comes right after a scan read to its end gets all its
// rows, whole (libpq leaves the scan's one-row-at-a-time mode set for the
// first query it sends next), whatever the kind of statement and inside a
// transaction or not.
TEST(PostgresConnectionTest, AStatementAfterAScanReadToItsEndGetsEveryRow) {
  const auto t = NewDatabase();
  ASSERT_NE(t, nullptr);
  for (const bool in_transaction : {false, true}) {
    SCOPED_TRACE(in_transaction);
    ErrorState err;
    if (in_transaction) {
      ASSERT_TRUE(t->db().Begin(err));
    }
    for (const StatementKind kind :
         {StatementKind::kAny, StatementKind::kBuiltQuery, StatementKind::kBuiltWrite}) {
      SCOPED_TRACE(static_cast<int>(kind));
      const auto scan = Numbers(t->db(), 100, err);
      ASSERT_NE(scan, nullptr) << err.driver_text;
      ASSERT_TRUE(scan->Run({}, err)) << err.driver_text;
      ASSERT_EQ(ReadOn(*scan, 0, err), 100) << err.driver_text;
      const auto next = t->db().Prepare(
          "SELECT 7 AS X, CAST(NULL AS text) AS Y UNION ALL SELECT 8, 'b' UNION ALL SELECT 9, ''",
          kind, err);
      ASSERT_NE(next, nullptr) << err.driver_text;
      ASSERT_TRUE(next->Run({}, err)) << err.driver_text;
      const std::vector<std::pair<Value, Value>> expected = {
          {std::int64_t{7}, std::monostate{}},
          {std::int64_t{8}, std::string("b")},
          {std::int64_t{9}, std::string()}};
      for (const auto& [x, y] : expected) {
        ASSERT_TRUE(next->Step(err)) << err.driver_text;
        EXPECT_EQ(next->Column(0), x);
        EXPECT_EQ(next->Column(1), y);
      }
      EXPECT_FALSE(next->Step(err));
      EXPECT_TRUE(err.ok()) << err.driver_text;
    }
    if (in_transaction) {
      ASSERT_TRUE(t->db().Commit(err)) << err.driver_text;
    }
  }
}

}  // namespace
}  // namespace zorve::host
