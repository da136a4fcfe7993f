// Connection: one database session, as the host's data layer uses it.
//
// This is the seam between the data layer and a database engine: the data
// layer (tables, services) speaks only to Connection and Statement, and each
// engine (SQLite, PostgreSQL) implements them. Text crosses this seam as
// UTF-8; dates as ISO text "YYYY-MM-DD"; reals as double.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <variant>

#include "contracts/table.h"  // ErrorState
#include "host/db/transaction_loss.h"

namespace zorve::host {

// NULL, UTF-8 text, a real, or a whole number.
using Value = std::variant<std::monostate, std::string, double, std::int64_t>;

// A prepared statement. Not shared between tables: each owner keeps its own
// so that the rows still to come from one are never disturbed by another.
class Statement {
 public:
  virtual ~Statement() = default;

  // Runs the statement with `params` bound to its placeholders in order.
  // Any rows of a previous run are dropped. False on failure (`err` set).
  virtual bool Run(std::span<const Value> params, ErrorState& err) = 0;

  // Moves to the next row of the last run. False at the end of the rows or
  // on failure (then `err` is set; at the end it is left empty).
  virtual bool Step(ErrorState& err) = 0;

  virtual int ColumnCount() const = 0;
  virtual std::string ColumnName(int i) const = 0;
  // The current row's value in column `i`.
  virtual Value Column(int i) const = 0;

  // True when the statement only reads (it changes no data or schema).
  virtual bool ReadOnly() const = 0;
};

enum class Engine { kSqlite, kPostgres };

// What the caller of Connection::Prepare knows of a statement's text.
enum class StatementKind {
  // Any text, such as a query passed through from the library: one that
  // reads runs where it cannot write (on PostgreSQL, under a read-only
  // guard).
  kAny,
  // A query the data layer built itself from a table layout: it runs
  // without that guard. Never for text from outside, and only for a query
  // that writes nothing (on PostgreSQL it also runs inside the savepoint
  // that a later refused statement is rolled back to).
  kBuiltQuery,
};

class Connection {
 public:
  virtual ~Connection() = default;

  virtual Engine engine() const = 0;

  // Placeholder for parameter `n` (from 1): "?1" or "$1".
  virtual std::string Placeholder(int n) const = 0;

  // Prepares exactly one statement of kind kAny; text after it is refused.
  // Null on failure (`err` set).
  virtual std::unique_ptr<Statement> Prepare(std::string_view sql,
                                             ErrorState& err) = 0;
  // The same for a statement of `kind`. A text prepared as one kind and as
  // another gives two statements that each run as their own kind. Engines
  // that run both kinds alike need not override it.
  virtual std::unique_ptr<Statement> Prepare(std::string_view sql,
                                             StatementKind kind,
                                             ErrorState& err) {
    (void)kind;
    return Prepare(sql, err);
  }

  // Runs one or more statements that return no rows (schema scripts).
  virtual bool ExecuteScript(std::string_view sql, ErrorState& err) = 0;

  // The run's transaction. The engine watches it: when a statement fails
  // and the engine has ended the transaction by itself (or the failure is
  // one no work may go on from, or an interruption arrived), the loss is
  // kept (transaction_loss) and every later statement and Commit fails at
  // once, so that nothing runs outside the transaction; Rollback ends it.
  virtual bool Begin(ErrorState& err) = 0;
  virtual bool Commit(ErrorState& err) = 0;
  virtual bool Rollback(ErrorState& err) = 0;

  // Turns the table CHECK constraints off (`skip`) or on again for every
  // statement run from then on. While they are off, each writer checks its
  // rows in the host with the same rules first (column_rules.h; SqlTable
  // does), so a row is refused just as the CHECK would refuse it. False
  // (with `err`) when the engine cannot do it; the CHECKs stay as they were.
  virtual bool SkipChecks(bool skip, ErrorState& err) {
    (void)skip;
    err.text = "not supported";
    err.code = 1;
    err.driver_text = "this engine always checks its constraints";
    return false;
  }
  virtual bool checks_skipped() const { return false; }

  // Why the open transaction is lost, or the last one was, until the next
  // Begin; null while it stands.
  virtual const TransactionLoss* transaction_loss() const = 0;

  // Whether the work may write `tables`: false (with `err`) when the check
  // itself failed; otherwise `refusal` is empty, or says in plain words why
  // the database cannot be written (a read-only file or folder, a role
  // without the right to add rows, a read-only server).
  virtual bool CheckWritable(std::span<const std::string_view> tables,
                             std::string& refusal, ErrorState& err) = 0;

  // Human-readable description of where the connection points, with any
  // password removed (safe to print or log).
  virtual std::string Describe() const = 0;
};

}  // namespace zorve::host
