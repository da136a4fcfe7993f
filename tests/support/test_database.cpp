/*
 * Gives each test a database of its own, as a file in a temporary directory or as a new database
 * on a PostgreSQL server, and removes it on destruction. Create picks the engine, opens the
 * connection and optionally builds the schema; the query helpers then turn results into text for
 * comparison. Problems are reported as test failures that do not stop the test, so callers must
 * still check for a null database.
 */
#include "support/test_database.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <random>

#include "host/db/open.h"
#include "host/db/postgres/postgres_connection.h"
#include "host/io/cell_value.h"
#include "host/schema/schema.h"

namespace zorve::testing {

namespace {

// `target` (a PostgreSQL URI or key=value text) naming database `name`.
std::string WithDatabase(const std::string& target, const std::string& name) {
  const std::size_t scheme = target.find("://");
  if (scheme == std::string::npos) return target + " dbname=" + name;
  const std::size_t path = target.find_first_of("/?", scheme + 3);
  if (path == std::string::npos) return target + "/" + name;
  if (target[path] == '?') {
    return target.substr(0, path) + "/" + name + target.substr(path);
  }
  const std::size_t query = target.find('?', path);
  return target.substr(0, path + 1) + name +
         (query == std::string::npos ? "" : target.substr(query));
}

// A database name no other test, in this process or another, is using.
std::string UniqueDatabaseName() {
  // The counter separates databases within a process and the process id those of concurrent
  // processes; the random part helps when a process id comes round again.
  static int counter = 0;
  std::random_device random;
  return "zorve_test_" + std::to_string(::getpid()) + "_" +
         std::to_string(++counter) + "_" + std::to_string(random() % 100000);
}

}  // namespace

// Keeps two connections: server_ creates the database and later drops it, while db_ works inside
// it.
bool TestDatabase::CreatePostgres() {
  const char* server = std::getenv("ZORVE_TEST_PG");
  if (server == nullptr || *server == '\0') {
    ADD_FAILURE() << "ZORVE_TEST_PG is not set: the PostgreSQL tests need a "
                     "server (run them through scripts/with-postgres.sh)";
    return false;
  }
  ErrorState err;
  server_ = host::OpenPostgres(server, err);
  if (!server_) {
    ADD_FAILURE() << "cannot reach the test server: " << err.text << " "
                  << err.driver_text;
    return false;
  }
  // template0 takes no connections, so tests can copy it all at once.
  const std::string name = UniqueDatabaseName();
  if (!server_->ExecuteScript(
          "CREATE DATABASE " + name + " TEMPLATE template0 ENCODING 'UTF8'",
          err)) {
    ADD_FAILURE() << "cannot create database " << name << ": " << err.text
                  << " " << err.driver_text;
    return false;
  }
  // Set only once the database exists, so the destructor never tries to drop one that was not
  // created.
  database_ = name;
  target_ = WithDatabase(server, name);
  db_ = host::OpenDatabase(target_, host::OpenMode::kExisting, err);
  if (!db_) {
    ADD_FAILURE() << "cannot open database " << name << ": " << err.text
                  << " " << err.driver_text;
    return false;
  }
  return true;
}

std::unique_ptr<TestDatabase> TestDatabase::Create(host::Engine engine,
                                                   bool with_schema) {
  std::unique_ptr<TestDatabase> t(new TestDatabase(engine));
  ErrorState err;
  if (engine == host::Engine::kPostgres) {
    // Returning null here or below destroys t, whose destructor clears away whatever was already
    // made.
    if (!t->CreatePostgres()) return nullptr;
  } else {
    t->dir_ = std::make_unique<TempDir>();
    // TempDir has already reported the failure.
    if (t->dir_->path().empty()) return nullptr;
    t->target_ = t->dir_->File("zorve.db");
    t->db_ = host::OpenDatabase(t->target_, host::OpenMode::kCreate, err);
  }
  if (!t->db_) {
    ADD_FAILURE() << "cannot create " << t->target_ << ": " << err.text << " "
                  << err.driver_text;
    return nullptr;
  }
  if (with_schema && !host::CreateSchema(*t->db_, err)) {
    ADD_FAILURE() << "cannot create the schema: " << err.text << " "
                  << err.driver_text;
    return nullptr;
  }
  return t;
}

TestDatabase::~TestDatabase() {
  db_.reset();  // before the directory or the database goes
  // The drop goes through server_ because PostgreSQL will not drop the database that the session
  // issuing the command is connected to.
  if (server_ && !database_.empty()) {
    // FORCE: sessions a test left behind (a `zorve` run, say) end with it.
    ErrorState err;
    if (!server_->ExecuteScript(
            "DROP DATABASE IF EXISTS " + database_ + " WITH (FORCE)", err)) {
      ADD_FAILURE() << "cannot drop database " << database_ << ": "
                    << err.text << " " << err.driver_text;
    }
  }
}

void TestDatabase::Exec(std::string_view sql) {
  ErrorState err;
  if (!db_->ExecuteScript(sql, err)) {
    ADD_FAILURE() << "statement failed: " << sql << "\n  " << err.text << " ("
                  << err.code << ") " << err.driver_text;
  }
}

// Unlike Exec, leaves the error to the caller and records no failure, for statements that are
// expected to be refused.
bool TestDatabase::TryExec(std::string_view sql, ErrorState& err) {
  return db_->ExecuteScript(sql, err);
}

std::string TestDatabase::QueryText(std::string_view sql) {
  return testing::QueryText(*db_, sql);
}

std::string QueryText(host::Connection& db, std::string_view sql) {
  ErrorState err;
  std::unique_ptr<host::Statement> stmt = db.Prepare(sql, err);
  // The chain stops at the first step that fails. A query that runs but finds no row also ends
  // here, as a failure, perhaps with no error text. Only the first column of the first row is
  // used.
  if (!stmt || !stmt->Run({}, err) || !stmt->Step(err)) {
    ADD_FAILURE() << "query gave no row: " << sql << "\n  " << err.text << " "
                  << err.driver_text;
    return {};
  }
  return ValueText(stmt->Column(0));
}

std::string ValueText(const host::Value& v) {
  // Keeps a null distinct from empty text, though not from a text that itself reads NULL.
  if (std::holds_alternative<std::monostate>(v)) return "NULL";
  return host::FormatCell(v);
}

std::vector<std::string> QueryRows(host::Connection& db, std::string_view sql) {
  std::vector<std::string> rows;
  ErrorState err;
  std::unique_ptr<host::Statement> st = db.Prepare(sql, err);
  if (!st || !st->Run({}, err)) {
    ADD_FAILURE() << "query failed: " << sql << "\n  " << err.text << " "
                  << err.driver_text;
    return rows;
  }
  // Step returns false both at the end of the rows and on an error, so err is checked after the
  // loop. Rows read before an error are still returned.
  while (st->Step(err)) {
    std::string row;
    for (int i = 0; i < st->ColumnCount(); ++i) {
      // The bar goes between columns only, so three columns give two bars and none at the end.
      if (i > 0) row += '|';
      row += ValueText(st->Column(i));
    }
    rows.push_back(std::move(row));
  }
  EXPECT_TRUE(err.ok()) << sql << ": " << err.text << " " << err.driver_text;
  return rows;
}

}  // namespace zorve::testing
