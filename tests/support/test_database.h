// TestDatabase: a real, empty database holding the schema, for one test.
//
// SQLite: a fresh file in a fresh temporary directory, removed afterwards.
// PostgreSQL: a fresh database (zorve_test_<unique>) on the server that
// ZORVE_TEST_PG names (scripts/with-postgres.sh starts one), dropped
// afterwards. Without ZORVE_TEST_PG the test fails: it is never skipped.
//
// QueryText and QueryRows read what a test left in any open database.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "host/db/connection.h"
#include "support/temp_dir.h"

namespace zorve::testing {

class TestDatabase {
 public:
  // Null, with a test failure, when the database cannot be made.
  // `with_schema` false leaves the database empty.
  static std::unique_ptr<TestDatabase> Create(host::Engine engine,
                                              bool with_schema = true);
  ~TestDatabase();

  host::Engine engine() const { return engine_; }
  host::Connection& db() { return *db_; }
  // What the `zorve` command is given to reach this database.
  std::string target() const { return target_; }

  // Runs statements that must succeed (the test fails otherwise).
  void Exec(std::string_view sql);
  // Runs statements that may fail; false with `err` set when they do.
  bool TryExec(std::string_view sql, ErrorState& err);
  // QueryText (below) on this database.
  std::string QueryText(std::string_view sql);

 private:
  explicit TestDatabase(host::Engine engine) : engine_(engine) {}
  // Makes the PostgreSQL database and opens db_ (false after a failure).
  bool CreatePostgres();

  host::Engine engine_;
  std::unique_ptr<TempDir> dir_;
  std::unique_ptr<host::Connection> server_;  // PostgreSQL: makes and drops it
  std::string database_;                      // PostgreSQL: its name
  std::string target_;
  std::unique_ptr<host::Connection> db_;
};

// The first column of the first row of `sql` on `db`, as text (numbers in
// their shortest form, NULL as "NULL"); fails the test on error.
std::string QueryText(host::Connection& db, std::string_view sql);

// A value as text: numbers in their shortest form, NULL as "NULL".
std::string ValueText(const host::Value& v);

// The rows of `sql` on `db`, each as its columns' ValueText joined by '|';
// fails the test on error.
std::vector<std::string> QueryRows(host::Connection& db, std::string_view sql);

}  // namespace zorve::testing
