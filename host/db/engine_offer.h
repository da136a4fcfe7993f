// EngineOffer: what a database engine may offer beyond Connection's core.
//
// Connection (connection.h) is the core every engine must implement, all of
// it pure virtual but offer(): prepare a statement (with its placeholders),
// run a script, the transaction and its loss, whether the work may write,
// and where the connection points. With the core alone every piece of work
// runs on the plain path, which is correct with anything an operator added
// to the database. What an engine can do better than that, or knows of
// itself, it offers here, apart from the core, as one object that its
// connection hands out (Connection::offer()), or does not.
//
// Contract:
// - Every method has a default that is the plain path's answer, and an
//   engine overrides only what it offers. Unless a method says otherwise,
//   its default offers nothing: false with `err` left empty, nothing
//   changed, so that the caller goes on as if it had not asked.
// - A capability added here later comes with its plain default, so an
//   engine written before it stays correct and keeps to the plain path for
//   it (the part a version number plays in a table of optional methods).
// - An offer belongs to its connection: it lives as long as the connection
//   and is used as the connection is.
// - Callers ask OfferOf(db), which is the connection's offer, or the plain
//   one (every default) when the connection offers none.
//
// What stays out of it: placeholders are the core's (no statement with
// parameters can be prepared without them); quoting and upsert are the
// same text on both engines (the schema's names unquoted, literals in
// single quotes with quotes doubled, INSERT ... ON CONFLICT ... DO UPDATE
// with excluded), so they wait for an engine that writes them otherwise; the
// facts the write path reads from the catalogue are compared with the
// schema's own definitions (host/schema), a floor above this one, so they
// are read there (host/runtime/write_path), in a switch over the engines.
// Choices that run one engine's own SQL (its roles, its locks, its
// catalogue) are made by their caller in a `switch` over Engine with no
// `default`, so that the compiler names each place a new engine decides.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "contracts/table.h"  // ErrorState
#include "host/db/change_clock.h"
#include "host/db/connection.h"
#include "host/db/number_set.h"

namespace zorve::host {

class EngineOffer {
 public:
  virtual ~EngineOffer() = default;

  // ---- Reading in one state of the database ----

  // Begins a transaction for reading whose statements all see the
  // database as its first one did, whatever other sessions commit
  // meanwhile (PostgreSQL: REPEATABLE READ). Its plans are the session's
  // planner's: a read of a batch chooses its own from what it reads
  // (host/runtime/batch/batch.h: PlanBatchRead, ReadBatchesOnTheirKey), in
  // this transaction and in the reads alongside (OpenAlongside). Default:
  // not offered, nothing begun (an engine whose every transaction sees one
  // state, as SQLite's, need not offer it: Begin does).
  virtual bool BeginReading(ErrorState& err) {
    err.clear();
    return false;
  }

  // Another connection to the same database, in a transaction that only
  // reads and sees exactly what this connection's transaction sees, so
  // that a query can run there (Statement::Start) while this connection
  // runs another. Its transaction ends when it goes. Null when the engine
  // cannot (the default), when this connection's transaction does not see
  // one state of the database throughout (see BeginReading), or when the
  // server refuses another connection: the caller then runs the query on
  // its own connection, with the same result.
  virtual std::unique_ptr<Connection> OpenAlongside() { return nullptr; }

  // Inside the run's transaction, on an engine where other sessions may
  // change tables between its statements (PostgreSQL): locks `tables`
  // against every other writer until the transaction ends, so that rows
  // read from them stay exact and the clock (changes()) is stable. Only
  // for a run whose queries read tables only by naming them or through
  // views (no functions of the user's). False (`err` set) when refused;
  // false with `err` empty when not needed or not offered (the default).
  // Either way nothing changes then.
  virtual bool HoldForReading(std::span<const std::string> tables,
                              ErrorState& err) {
    (void)tables;
    err.clear();
    return false;
  }

  // What the connection's statements have changed (change_clock.h), which
  // the read cache keeps its rows by. Default: a clock that is never
  // stable, so that nothing is kept across statements.
  virtual const ChangeClock& changes() const {
    static const ChangeClock never_stable;
    return never_stable;
  }

  // ---- CHECKs checked in the host ----

  // Turns the table CHECK constraints off (`skip`) or on again for every
  // statement run from then on. While they are off, each writer checks its
  // rows in the host with the same rules first (column_rules.h; SqlTable
  // does), so a row is refused just as the CHECK would refuse it. False
  // (with `err`) when the engine cannot do it; the CHECKs stay as they
  // were. Default: refused, `err` saying the engine always checks them.
  virtual bool SkipChecks(bool skip, ErrorState& err) {
    (void)skip;
    err.text = "not supported";
    err.code = 1;
    err.driver_text = "this engine always checks its constraints";
    return false;
  }
  virtual bool checks_skipped() const { return false; }

  // ---- Adds sent apart ----

  // Adds that go to the database later, many at once, on an engine that
  // can send them so (PostgreSQL with COPY, SQLite by a thread of their
  // own). Only for a table whose adds the caller has checked against every
  // rule of the table but uniqueness: the rows it queues must be ones the
  // database takes. Rows of `table` have `columns` in order; the key is
  // the columns `key_prefix` gives values for (first columns of the key,
  // positions in a row) and then the real column at `number`, whose
  // values already taken are `numbers`. A queued row reaches the database
  // in order, before any statement that could read the table runs and
  // before commit; a rollback drops it. A table without `number` has no
  // key to keep unique (rows numbered by the database).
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
  // Starts deferring the adds of `request`'s table. False when the engine
  // does not defer them (the default; then nothing changes and `err` is
  // left as it was), or on failure (`err` set).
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
  // Sends every queued row now. Default: none queued, true.
  virtual bool SendQueuedAdds(ErrorState& err) {
    err.clear();
    return true;
  }
  // Stops deferring (queued rows not sent yet are sent first). Default:
  // nothing deferred, true.
  virtual bool EndDeferredAdds(ErrorState& err) {
    err.clear();
    return true;
  }

  // ---- Dialect ----

  // Whether `err` is the database refusing the work by a rule it enforces
  // itself (a right the role lacks, a guard's trigger of `zorve roles`),
  // with the reason in its words (`err.driver_text`), fit to tell the user
  // as it is (PostgreSQL: SQLSTATE 42501 with a message). Default: no
  // failure is taken for one, so each is told as a failure of the
  // database.
  virtual bool IsRuleRefusal(const ErrorState& err) const {
    (void)err;
    return false;
  }
};

// The offer of `db`, or the plain one (every default) when it offers none.
EngineOffer& OfferOf(Connection& db);
const EngineOffer& OfferOf(const Connection& db);

}  // namespace zorve::host
