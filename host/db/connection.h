// Connection: one database session, as the host's data layer uses it.
//
// This is the seam between the data layer and a database engine: the data
// layer (tables, services) speaks only to Connection and Statement, and each
// engine (SQLite, PostgreSQL) implements them. Text crosses this seam as
// UTF-8; dates as ISO text "YYYY-MM-DD"; reals as double.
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
#include "host/db/change_clock.h"
#include "host/db/number_set.h"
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
  // A transaction for reading whose statements all see the database as
  // its first one did, whatever other sessions commit meanwhile (on
  // PostgreSQL: REPEATABLE READ). Engines whose transactions always do
  // need not override it. Its plans read a table through an index wherever
  // one serves (PostgreSQL: enable_seqscan off for the transaction), so
  // that a read of one batch keeps to its range of the key however many
  // batches the table holds and whatever its statistics say; so do the
  // reads alongside (OpenAlongside).
  virtual bool BeginReading(ErrorState& err) { return Begin(err); }

  // Another connection to the same database, in a transaction that only
  // reads and sees exactly what this connection's transaction sees, so
  // that a query can run there (Statement::Start) while this connection
  // runs another. Its transaction ends when it goes. Null when the engine
  // cannot, when this connection's transaction does not see one state of
  // the database throughout (see BeginReading), or when the server refuses
  // another connection: the caller then runs the query here, with the same
  // result.
  virtual std::unique_ptr<Connection> OpenAlongside() { return nullptr; }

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

  // Adds that go to the database later, many at once, on an engine that
  // can send them so (PostgreSQL, with COPY). Only for a table whose adds
  // the caller has checked against every rule of the table but uniqueness:
  // the rows it queues must be ones the database takes. Rows of `table`
  // have `columns` in order; the key is the columns `key_prefix` gives
  // values for (first columns of the key, positions in a row) and then
  // the real column at `number`, whose values already taken are
  // `numbers`. A queued row reaches the database in order, before any
  // statement that could read the table runs and before commit; a
  // rollback drops it. False when the engine does not defer adds (then
  // nothing changes and `err` is left as it was). A table without
  // `number` has no key to keep unique (rows numbered by the database).
  struct DeferredTable {
    std::string table;  // upper case
    std::vector<std::string> columns;
    std::vector<std::pair<std::size_t, Value>> key_prefix;
    std::optional<std::size_t> number;
    NumberSet numbers;
    // The caller knows that a query can read the table only by naming it
    // (no view reads it, no function a query could call does): queries
    // that do not name it run before the queued rows are sent.
    bool read_by_name_only = false;
    // SQLite: queries of tables the transaction has not written may run
    // on a second, read-only connection to the file meanwhile. Only where
    // the caller knows that this connection has nothing of its own a query
    // could read instead of the file's tables (no temporary object).
    bool side_reads = false;
  };
  virtual bool DeferAdds(const DeferredTable& request, ErrorState& err) {
    (void)request;
    (void)err;
    return false;
  }
  virtual bool Defers(std::string_view table) const {
    (void)table;
    return false;
  }
  // Queues `row` when its key is that of the table's deferred rows and not
  // taken yet; false otherwise (`err` empty: the row must go alone) or on
  // failure (`err` set).
  virtual bool QueueAdd(std::string_view table, std::span<const Value> row,
                        ErrorState& err) {
    (void)table;
    (void)row;
    err.clear();
    return false;
  }
  // Sends every queued row now.
  virtual bool SendQueuedAdds(ErrorState& err) {
    err.clear();
    return true;
  }
  // Stops deferring (queued rows not sent yet are sent first).
  virtual bool EndDeferredAdds(ErrorState& err) {
    err.clear();
    return true;
  }

  // Inside the run's transaction, on an engine where other sessions may
  // change tables between its statements (PostgreSQL): locks `tables`
  // against every other writer until the transaction ends, so that rows
  // read from them stay exact and the clock (changes()) is stable. Only
  // for a run whose queries read tables only by naming them or through
  // views (no functions of the user's). False (`err` set) when refused or
  // not needed; then nothing changes.
  virtual bool HoldForReading(std::span<const std::string> tables,
                              ErrorState& err) {
    (void)tables;
    err.clear();
    return false;
  }

  // What the connection's statements have changed (change_clock.h). An
  // engine that does not keep it answers a clock that is never stable.
  virtual const ChangeClock& changes() const {
    static const ChangeClock never_stable;
    return never_stable;
  }
};

}  // namespace zorve::host
