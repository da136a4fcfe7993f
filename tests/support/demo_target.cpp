/*
 * Chooses the database target for one engine at construction and connects only when db() is first
 * called, because the SQLite file does not exist until the test has run `zorve demo`.
 */
#include "support/demo_target.h"

#include <gtest/gtest.h>

#include "host/db/open.h"

namespace zorve::testing {

DemoTarget::DemoTarget(host::Engine engine) {
  if (engine == host::Engine::kPostgres) {
    pg_ = TestDatabase::Create(host::Engine::kPostgres, false);
    EXPECT_TRUE(pg_);
    if (pg_) target_ = pg_->target();
  } else {
    target_ = dir_.File("demo.db");
  }
}

host::Connection& DemoTarget::db() {
  if (!db_) {
    ErrorState err;
    db_ = host::OpenDatabase(target_, host::OpenMode::kExisting, err);
    EXPECT_TRUE(db_) << err.text << " " << err.driver_text;
  }
  return *db_;
}

}  // namespace zorve::testing
