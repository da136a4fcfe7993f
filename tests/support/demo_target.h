// DemoTarget: where a test has `zorve demo` make its database, on one
// engine: a file in a fresh directory (SQLite), or a fresh empty database
// (PostgreSQL, removed afterwards), with a connection to it once made.
#pragma once

#include <memory>
#include <string>

#include "host/db/connection.h"
#include "support/temp_dir.h"
#include "support/test_database.h"

namespace zorve::testing {

class DemoTarget {
 public:
  // Fails the test when the PostgreSQL database cannot be made.
  explicit DemoTarget(host::Engine engine);

  // What the `zorve` command is given.
  const std::string& target() const { return target_; }
  // The database once `zorve demo` made it (opened on first use; the test
  // fails when it cannot be).
  host::Connection& db();

 private:
  TempDir dir_;
  std::unique_ptr<TestDatabase> pg_;
  std::string target_;
  std::unique_ptr<host::Connection> db_;
};

}  // namespace zorve::testing
