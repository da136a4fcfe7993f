#include "support/test_database.h"

#include <gtest/gtest.h>

#include <charconv>

#include "host/db/open.h"
#include "host/db/schema.h"

namespace zorve::testing {

std::unique_ptr<TestDatabase> TestDatabase::Create(host::Engine engine,
                                                   bool with_schema) {
  std::unique_ptr<TestDatabase> t(new TestDatabase(engine));
  if (engine != host::Engine::kSqlite) {
    ADD_FAILURE() << "no PostgreSQL server";
    return nullptr;
  }
  t->dir_ = std::make_unique<TempDir>();
  if (t->dir_->path().empty()) return nullptr;
  t->target_ = t->dir_->File("zorve.db");
  ErrorState err;
  t->db_ = host::OpenDatabase(t->target_, host::OpenMode::kCreate, err);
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
  db_.reset();  // before the directory goes
}

void TestDatabase::Exec(std::string_view sql) {
  ErrorState err;
  if (!db_->ExecuteScript(sql, err)) {
    ADD_FAILURE() << "statement failed: " << sql << "\n  " << err.text << " ("
                  << err.code << ") " << err.driver_text;
  }
}

bool TestDatabase::TryExec(std::string_view sql, ErrorState& err) {
  return db_->ExecuteScript(sql, err);
}

std::string TestDatabase::QueryText(std::string_view sql) {
  ErrorState err;
  std::unique_ptr<host::Statement> stmt = db_->Prepare(sql, err);
  if (!stmt || !stmt->Run({}, err) || !stmt->Step(err)) {
    ADD_FAILURE() << "query gave no row: " << sql << "\n  " << err.text << " "
                  << err.driver_text;
    return {};
  }
  const host::Value v = stmt->Column(0);
  if (const auto* s = std::get_if<std::string>(&v)) return *s;
  char buf[32];
  std::to_chars_result r{};
  if (const auto* d = std::get_if<double>(&v)) {
    r = std::to_chars(buf, buf + sizeof buf, *d);
  } else if (const auto* w = std::get_if<std::int64_t>(&v)) {
    r = std::to_chars(buf, buf + sizeof buf, *w);
  } else {
    return "NULL";
  }
  return std::string(buf, r.ptr);
}

}  // namespace zorve::testing
