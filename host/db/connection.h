// Connection: one database session, as the host's data layer uses it.
//
// This is the seam between the data layer and a database engine: the data
// layer (tables, services) speaks only to Connection and Statement, and each
// engine (SQLite, PostgreSQL) implements them. Connection is the core, each
// of its methods required but offer(); what an engine may offer besides
// (its fast paths, what it knows of itself, its dialect) is apart, in
// EngineOffer (engine_offer.h). Text crosses this seam as UTF-8; dates as ISO text
// "YYYY-MM-DD"; reals as double.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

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

  // Runs the statement as Run does, but, where the engine can, without
  // waiting for its first row (on PostgreSQL, a kBuiltScan query): the
  // server works on the query while the caller does other work, on another
  // connection; a failure at its start comes with the first Step.
  virtual bool Start(std::span<const Value> params, ErrorState& err) {
    return Run(params, err);
  }

  // Moves to the next row of the last run. False at the end of the rows or
  // on failure (then `err` is set; at the end it is left empty).
  virtual bool Step(ErrorState& err) = 0;

  virtual int ColumnCount() const = 0;
  virtual std::string ColumnName(int i) const = 0;
  // The current row's value in column `i`.
  virtual Value Column(int i) const = 0;

  // True when the statement only reads (it changes no data or schema).
  virtual bool ReadOnly() const = 0;

  // The tables (upper case) whose rows the statement reads, as the engine
  // reports them when it prepares it; null when the engine cannot tell.
  // Its writes, triggers' included, tick the connection's clock.
  virtual const std::vector<std::string>* ReadTables() const { return nullptr; }
  // False when ReadTables() would first have to ask the server (once per
  // statement), so that a caller may skip asking for rows read only once.
  virtual bool ReadTablesKnown() const { return true; }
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
  // A query built as kBuiltQuery whose rows may be many and are read once,
  // in order: on PostgreSQL they come one at a time as the caller steps
  // through them, so that the client never holds the whole result (while
  // another statement runs before they are all read, the rest of them
  // waits in memory).
  kBuiltScan,
  // A statement the host built itself that writes and gives rows, however
  // its text begins (a WITH holding a DELETE): it runs as a write. Never
  // for text from outside.
  kBuiltWrite,
};

class EngineOffer;  // engine_offer.h

// The core of a connection: every method but offer() is pure virtual, the
// engine's duty (a new engine implements each one). What an engine may
// offer besides, its fast paths and what it knows of itself, it hands out
// apart (offer()).
class Connection {
 public:
  virtual ~Connection() = default;

  virtual Engine engine() const = 0;

  // What the engine offers beyond this core (engine_offer.h), owned by the
  // connection; null when it offers nothing, which leaves every piece of
  // work on the plain path. Callers ask OfferOf(db).
  virtual EngineOffer* offer() { return nullptr; }
  const EngineOffer* offer() const {
    return const_cast<Connection*>(this)->offer();
  }

  // Placeholder for parameter `n` (from 1), which may appear more than
  // once in a text: "?1" or "$1".
  virtual std::string Placeholder(int n) const = 0;

  // Prepares exactly one statement of kind kAny; text after it is refused.
  // Null on failure (`err` set).
  virtual std::unique_ptr<Statement> Prepare(std::string_view sql,
                                             ErrorState& err) = 0;
  // The same for a statement of `kind`. A text prepared as one kind and as
  // another gives two statements that each run as their own kind (an
  // engine that runs every kind alike prepares it as kAny).
  virtual std::unique_ptr<Statement> Prepare(std::string_view sql,
                                             StatementKind kind,
                                             ErrorState& err) = 0;

  // Runs one or more statements that return no rows (schema scripts).
  virtual bool ExecuteScript(std::string_view sql, ErrorState& err) = 0;

  // The run's transaction. The engine watches it: when a statement fails
  // and the engine has ended the transaction by itself (or the failure is
  // one no work may go on from, or an interruption arrived), the loss is
  // kept (transaction_loss) and every later statement and Commit fails at
  // once, so that nothing runs outside the transaction; Rollback ends it.
  // (A transaction only for reading, in one state of the database, is
  // offered apart: EngineOffer::BeginReading.)
  virtual bool Begin(ErrorState& err) = 0;
  virtual bool Commit(ErrorState& err) = 0;
  virtual bool Rollback(ErrorState& err) = 0;

  // Why the open transaction is lost, or the last one was, until the next
  // Begin; null while it stands.
  virtual const TransactionLoss* transaction_loss() const = 0;

  // A right a piece of work needs on one of the schema's tables.
  struct TableRight {
    enum Kind { kRead, kAdd, kChange, kDelete };
    std::string_view table;  // as the schema names it
    Kind kind;
  };
  // Whether the work may write the database and has every right in
  // `rights`: false (with `err`) when the check itself failed; otherwise
  // `refusal` is empty, or says in plain words why the work cannot be done
  // (a read-only file or folder, a read-only server, a role without one of
  // the rights, naming it). Only engines with rights of their own
  // (PostgreSQL) look at `rights`.
  virtual bool CheckWritable(std::span<const TableRight> rights,
                             std::string& refusal, ErrorState& err) = 0;

  // Human-readable description of where the connection points, with any
  // password removed (safe to print or log).
  virtual std::string Describe() const = 0;
};

}  // namespace zorve::host
