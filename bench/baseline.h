// The baseline of the generation benchmark: a program that writes the very
// NVN rows a run wrote, with the least machinery an engine allows, so that
// the benchmark can show how far a run is from the cost of its writes.
//
//   SQLite      one prepared insert in one transaction, on a connection set
//               up as zorve's (WAL, synchronous FULL), each value bound
//               without a copy straight from a mapped file of the rows;
//   PostgreSQL  one COPY in one transaction, fed from a file that holds the
//               rows in COPY's text form.
#pragma once

#include <string>

namespace zorve::bench {

// The NVN columns in layout order, comma separated.
std::string NvnColumns();
// NVN's key columns in key order, comma separated.
std::string KeyColumns();

// CREATE TABLE of a table named `name` with NVN's columns and primary key
// only: STRICT, WITHOUT ROWID, no CHECK.
std::string PlainNvnSql(const std::string& name);

// SQLite. Each call opens its own connection to `db_path`; false with
// `error` set on failure.
class SqliteBaseline {
 public:
  SqliteBaseline(std::string db_path, std::string reference_path)
      : db_(std::move(db_path)), reference_(std::move(reference_path)) {}

  // Copies the rows NVN holds now into the reference file.
  bool TakeReference(std::string& error);
  // Writes the reference rows into `table` (NVN, or a table made by
  // PlainNvnSql) in one transaction with one prepared insert.
  bool Write(const std::string& table, std::string& error);
  // Runs `sql` (statements that return no rows) on a connection of its own.
  bool Exec(const std::string& sql, std::string& error);
  // The floor of a run's writes: the reference rows copied into `table`
  // (NVN, or a table made by PlainNvnSql) by one INSERT ... SELECT in key
  // order, in one transaction (SQLite's own B-tree code, the table's
  // CHECKs, the commit's checkpoint included), from a
  // table of them in a database file of their own (`reference_path` with
  // ".source.db"), which TakeReference makes. `checks` false: with
  // `PRAGMA ignore_check_constraints = ON` (the table's CHECKs not judged;
  // its key, collations and NOT NULLs still are), the copy that does the
  // work a run whose rows are proved to satisfy the CHECKs must do.
  bool BulkCopy(const std::string& table, std::string& error, bool checks = true);

 private:
  std::string db_;
  std::string reference_;
};

// PostgreSQL, on the database `target` names.
class PostgresBaseline {
 public:
  PostgresBaseline(std::string target, std::string reference_path)
      : target_(std::move(target)), reference_(std::move(reference_path)) {}

  // Copies the rows NVN holds now into the reference file (COPY TO).
  bool TakeReference(std::string& error);
  // Writes the reference rows into NVN with one COPY in one transaction.
  bool Write(std::string& error);
  // The COPY meets no trigger (session_replication_role = replica, which a
  // superuser may set), so that it stays the bare cost of writing the rows
  // once the guards of `zorve roles` are on NVN.
  void WithoutTriggers() { without_triggers_ = true; }

 private:
  std::string target_;
  std::string reference_;
  bool without_triggers_ = false;
};

}  // namespace zorve::bench
