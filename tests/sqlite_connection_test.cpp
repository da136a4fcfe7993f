// The SQLite engine: opening refuses what the mode does not allow, the
// connection is durable, statements are prepared one at a time, and only
// plain queries count as read-only.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

#include "host/db/engine_offer.h"
#include "host/db/open.h"
#include "host/db/sqlite/sqlite_connection.h"
#include "support/temp_dir.h"
#include "support/test_database.h"

namespace zorve::host {
namespace {

using zorve::testing::FileText;
using zorve::testing::TempDir;
using zorve::testing::TestDatabase;

// Opens SQLite files under the two open modes, then works on the connection itself through
// Prepare, Run, Step and Column. A refused call returns null or false and fills the ErrorState
// passed in, which the tests read right afterwards. The later tests follow writes through
// transactions, both in the change clock that a connection offers and as a second connection to
// the same file sees them. The last ones check how a target string is sorted into server address
// or file name.
TEST(SqliteConnectionTest, CreateRefusesAnExistingFileAndLeavesIt) {
  TempDir dir;
  const std::string path = dir.File("payroll.db");
  // The temporary stream closes at the end of this statement, so the text is on disk before the
  // open is tried.
  std::ofstream(path) << "not a database, and it must stay so";
  ErrorState err;
  EXPECT_EQ(OpenSqlite(path, OpenMode::kCreate, err), nullptr);
  EXPECT_FALSE(err.ok());
  EXPECT_NE(err.driver_text.find("already exists"), std::string::npos)
      << err.driver_text;
  EXPECT_EQ(FileText(path), "not a database, and it must stay so");
}

TEST(SqliteConnectionTest, ExistingRefusesAMissingFileAndCreatesNone) {
  TempDir dir;
  const std::string path = dir.File("missing.db");
  ErrorState err;
  EXPECT_EQ(OpenSqlite(path, OpenMode::kExisting, err), nullptr);
  EXPECT_EQ(err.code, SQLITE_CANTOPEN);
  EXPECT_NE(err.driver_text.find(path), std::string::npos) << err.driver_text;
  // SQLite can create a missing file when it opens one, so a refusal alone would not show that
  // nothing was left behind.
  EXPECT_FALSE(std::filesystem::exists(path));
}

TEST(SqliteConnectionTest, ExistingRefusesAFileThatIsNotADatabase) {
  TempDir dir;
  const std::string path = dir.File("notes.txt");
  // SQLite reads a file's header only on first access, not when the handle is opened. For
  // OpenSqlite to fail here, it has to read from the file before it returns.
  std::ofstream(path) << std::string(4096, 'x');
  ErrorState err;
  EXPECT_EQ(OpenSqlite(path, OpenMode::kExisting, err), nullptr);
  EXPECT_EQ(err.code, SQLITE_NOTADB) << err.text << " " << err.driver_text;
}

TEST(SqliteConnectionTest, NamesThatSqliteReadsSpeciallyAreFiles) {
  TempDir dir;
  const auto cwd = std::filesystem::current_path();
  // The name has to stay exactly ":memory:" to be tested, so the directory is changed instead of
  // adding a path. It is put back before the ASSERT, which could leave the test early and strand
  // the whole process in the temporary directory.
  std::filesystem::current_path(dir.path());
  ErrorState err;
  const auto db = OpenSqlite(":memory:", OpenMode::kCreate, err);
  std::filesystem::current_path(cwd);
  ASSERT_NE(db, nullptr) << err.driver_text;
  EXPECT_TRUE(std::filesystem::exists(dir.File(":memory:")));
  EXPECT_EQ(db->Describe(), ":memory:");
}

TEST(SqliteConnectionTest, RunsDurablyInWalMode) {
  const auto t = TestDatabase::Create(Engine::kSqlite);
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(t->QueryText("PRAGMA journal_mode"), "wal");
  EXPECT_EQ(t->QueryText("PRAGMA synchronous"), "2");  // FULL
  // SQLite cannot change the page size of a database already in WAL mode, so it has to be set
  // before the switch to WAL.
  EXPECT_EQ(t->QueryText("PRAGMA page_size"), "8192");  // a new file
  EXPECT_EQ(t->db().Describe(), t->target());
  EXPECT_EQ(t->db().Placeholder(3), "?3");
}

TEST(SqliteConnectionTest, PreparesExactlyOneStatement) {
  const auto t = TestDatabase::Create(Engine::kSqlite);
  ASSERT_NE(t, nullptr);
  ErrorState err;
  // Blanks and empty statements after the first one are accepted. The list below shows the limits:
  // a second statement or even a comment after the semicolon is refused, as is text with no
  // statement in it.
  EXPECT_NE(t->db().Prepare("SELECT 1 ; ;\n", err), nullptr);
  EXPECT_TRUE(err.ok());
  for (const char* sql : {"SELECT 1; DELETE FROM CPT", "SELECT 1; -- note",
                          "", "  ;  ", "SELEC 1"}) {
    EXPECT_EQ(t->db().Prepare(sql, err), nullptr) << sql;
    EXPECT_FALSE(err.ok()) << sql;
    EXPECT_EQ(err.code, SQLITE_ERROR) << sql;
  }
  // The returned statement is dropped because only the error matters: a general text for the code,
  // and the driver's own message naming the table.
  t->db().Prepare("SELECT * FROM NOSUCH", err);
  EXPECT_EQ(err.text, "SQL logic error");
  EXPECT_EQ(err.driver_text, "no such table: NOSUCH");
}

TEST(SqliteConnectionTest, OnlyPlainQueriesAreReadOnly) {
  const auto t = TestDatabase::Create(Engine::kSqlite);
  ASSERT_NE(t, nullptr);
  // Giving rows is not enough to count as a query, as INSERT with RETURNING shows. SQLite's own
  // sqlite3_stmt_readonly reports true for BEGIN and COMMIT, so ReadOnly has to be stricter than
  // that call.
  const std::pair<const char*, bool> cases[] = {
      {"SELECT * FROM CPT", true},
      {"WITH x AS (SELECT 1 AS n) SELECT n FROM x", true},
      {"SELECT upper(CODIGO) FROM CPT ORDER BY 1", true},
      {"DELETE FROM CPT", false},
      {"INSERT INTO CPT (CODIGO) VALUES ('A') RETURNING CODIGO", false},
      {"CREATE TABLE X (A)", false},
      {"BEGIN", false},
      {"COMMIT", false},
      {"SAVEPOINT s", false},
      {"ATTACH 'other.db' AS other", false},
      {"PRAGMA journal_mode=DELETE", false},
      {"PRAGMA table_info(CPT)", false},
  };
  for (const auto& [sql, read_only] : cases) {
    ErrorState err;
    const auto stmt = t->db().Prepare(sql, err);
    ASSERT_NE(stmt, nullptr) << sql << ": " << err.driver_text;
    EXPECT_EQ(stmt->ReadOnly(), read_only) << sql;
  }
}

// Values stay bound between runs of a statement only as given: a changed
// text, a value of another type and fewer values than before (the rest
// NULL, as on a fresh statement) are each seen by the next run.
TEST(SqliteConnectionTest, EachRunSeesExactlyTheValuesGiven) {
  const auto t = TestDatabase::Create(Engine::kSqlite);
  ASSERT_NE(t, nullptr);
  ErrorState err;
  // quote() shows the type as well as the value: the integer 7 gives 7, the text gives '7', and an
  // unbound parameter gives NULL.
  const auto stmt = t->db().Prepare(
      "SELECT quote(?1) || ',' || quote(?2) || ',' || quote(?3)", err);
  ASSERT_NE(stmt, nullptr) << err.driver_text;
  std::string text = "abc";
  // The order matters, since one statement runs all the cases in turn. The second repeats the
  // first, the third changes the last value from integer to text, and the later ones pass fewer
  // values, which must not let older ones show through.
  const std::vector<std::pair<std::vector<Value>, std::string>> cases = {
      {{Value{text}, Value{1.5}, Value{std::int64_t{7}}}, "'abc',1.5,7"},
      {{Value{text}, Value{1.5}, Value{std::int64_t{7}}}, "'abc',1.5,7"},
      {{Value{std::string("abcdefghijklmnopqrstuvwxyz")}, Value{2.25},
        Value{std::string("7")}},
       "'abcdefghijklmnopqrstuvwxyz',2.25,'7'"},
      {{Value{std::string("x")}, Value{0.0}, Value{}}, "'x',0.0,NULL"},
      {{Value{std::string("y")}}, "'y',NULL,NULL"},
      {{}, "NULL,NULL,NULL"},
      {{Value{std::string("")}, Value{std::int64_t{2}}}, "'',2,NULL"},
  };
  for (const auto& [params, expected] : cases) {
    ASSERT_TRUE(stmt->Run(params, err)) << err.driver_text;
    ASSERT_TRUE(stmt->Step(err));
    EXPECT_EQ(std::get<std::string>(stmt->Column(0)), expected);
  }
  // The statement has three parameters, so a fourth value is an error and is not silently dropped.
  const Value too_many[] = {Value{1.0}, Value{2.0}, Value{3.0}, Value{4.0}};
  EXPECT_FALSE(stmt->Run(too_many, err));
  EXPECT_EQ(err.code, SQLITE_RANGE);
}

// The tables a statement reads come from SQLite itself (a view's tables),
// and its writes tick the change clock for every table it writes, those of
// its triggers too, even a trigger made after it was prepared.
TEST(SqliteConnectionTest, TheClockKnowsWhatEachStatementWrote) {
  const auto t = TestDatabase::Create(Engine::kSqlite);
  ASSERT_NE(t, nullptr);
  ErrorState err;
  t->Exec("CREATE VIEW NAMES AS SELECT CODIGO FROM CPT");
  // The query names the view in lower case, but the list must hold the table beneath it, CPT, for
  // a change there to be noticed.
  const auto query = t->db().Prepare("SELECT * FROM names", err);
  ASSERT_NE(query, nullptr) << err.driver_text;
  ASSERT_NE(query->ReadTables(), nullptr);
  const std::vector<std::string>& reads = *query->ReadTables();
  EXPECT_NE(std::find(reads.begin(), reads.end(), "CPT"), reads.end());

  // Prepared before the trigger below exists, so the second run tests whether a write added to the
  // schema later is still counted.
  const auto add = t->db().Prepare("INSERT INTO CPT (CODIGO) VALUES (?1)", err);
  ASSERT_NE(add, nullptr) << err.driver_text;
  const ChangeClock& clock = OfferOf(t->db()).changes();
  const std::vector<std::string> cpt = {"CPT"}, emp = {"EMP"};
  ASSERT_TRUE(t->db().Begin(err));
  // The clock is stable inside the transaction, even after the trigger is created, and no longer
  // once Commit has ended it.
  EXPECT_TRUE(clock.stable());
  std::uint64_t before = clock.now();
  ASSERT_TRUE(query->Run({}, err));
  EXPECT_TRUE(clock.UnchangedSince(cpt, before));
  const Value a[] = {Value{std::string("A")}};
  ASSERT_TRUE(add->Run(a, err)) << err.driver_text;
  EXPECT_FALSE(clock.UnchangedSince(cpt, before));
  EXPECT_TRUE(clock.UnchangedSince(emp, before));

  t->Exec("CREATE TRIGGER cpt_emp AFTER INSERT ON CPT "
          "BEGIN INSERT INTO EMP (CODIGO) VALUES (NEW.CODIGO); END");
  EXPECT_TRUE(clock.stable());
  // A fresh reading is needed because the first insert has already moved the clock for CPT. From
  // here the trigger's insert must show up as a change to EMP.
  before = clock.now();
  const Value b[] = {Value{std::string("B")}};
  ASSERT_TRUE(add->Run(b, err)) << err.driver_text;
  EXPECT_FALSE(clock.UnchangedSince(emp, before));
  ASSERT_TRUE(t->db().Commit(err));
  EXPECT_FALSE(clock.stable());
}

TEST(SqliteConnectionTest, CommittedWorkIsSeenByTheNextConnection) {
  auto t = TestDatabase::Create(Engine::kSqlite);
  ASSERT_NE(t, nullptr);
  ErrorState err;
  ASSERT_TRUE(t->db().Begin(err));
  t->Exec("INSERT INTO CPT (CODIGO) VALUES ('A1')");
  ASSERT_TRUE(t->db().Commit(err));
  ASSERT_TRUE(t->db().Begin(err));
  t->Exec("INSERT INTO CPT (CODIGO) VALUES ('B2')");
  ASSERT_TRUE(t->db().Rollback(err));
  // Opened while the first connection is still in use, so it sees only what was committed. If the
  // rollback had failed to undo B2, the list would hold both codes.
  const auto other = OpenDatabase(t->target(), OpenMode::kExisting, err);
  ASSERT_NE(other, nullptr) << err.driver_text;
  auto stmt = other->Prepare("SELECT group_concat(CODIGO) FROM CPT", err);
  ASSERT_NE(stmt, nullptr);
  ASSERT_TRUE(stmt->Run({}, err));
  ASSERT_TRUE(stmt->Step(err));
  EXPECT_EQ(std::get<std::string>(stmt->Column(0)), "A1");
}

TEST(OpenDatabaseTest, TellsPostgresTargetsFromFiles) {
  // The scheme must match in full and in lower case: "postgres.db" lacks the "://" and the
  // upper-case form is taken as a file name.
  const std::pair<const char*, bool> cases[] = {
      {"postgresql://u@host/db", true}, {"postgres://host/db", true},
      {"", true},                       {"payroll.db", false},
      {"/var/lib/zorve/payroll.db", false},
      {"postgres.db", false},           {"POSTGRESQL://host/db", false},
  };
  for (const auto& [target, pg] : cases) {
    EXPECT_EQ(IsPostgresTarget(target), pg) << target;
  }
}

}  // namespace
}  // namespace zorve::host

namespace zorve::host {
namespace {

// A keyword/value connection string is neither opened as a file nor
// repeated in the error, which could show its password.
TEST(OpenDatabaseTest, RefusesKeywordConnectionStringsWithoutRepeatingThem) {
  for (const char* target : {"host=db.example password=s3cret dbname=p",
                             "  password = s3cret", "dbname=payroll"}) {
    ErrorState err;
    EXPECT_EQ(OpenDatabase(target, OpenMode::kExisting, err), nullptr) << target;
    // Both parts of the error are joined, so the password may appear in neither. The message
    // points to the URL form instead.
    EXPECT_EQ((err.text + err.driver_text).find("s3cret"), std::string::npos);
    EXPECT_NE(err.driver_text.find("postgresql://"), std::string::npos);
  }
  // An equals sign alone does not make a target a server address.
  EXPECT_FALSE(IsPostgresTarget("name=with-equals.db"));
}

}  // namespace
}  // namespace zorve::host
