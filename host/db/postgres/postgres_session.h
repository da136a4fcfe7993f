// Session: one libpq connection and the way every statement crosses it.
//
// Every statement is a named server-side prepared statement, prepared once
// per distinct text. Each execution is one pipelined round trip.
// Inside the run's transaction a savepoint, zorve_guard, stands between any
// two operations with nothing written since it was set. An operation that
// fails is rolled back to it, so that a refused statement or add leaves the
// transaction usable, exactly as on SQLite. By what the statement may do:
//   a statement that may write runs, then the savepoint is released and set
//   again behind what it wrote, in the same round trip;
//   a query of any text (one beginning SELECT, WITH, VALUES or TABLE) runs
//   with transaction_read_only set and is always rolled back to the
//   savepoint, so it can neither write nor leave any setting changed behind
//   it (outside a transaction: in a READ ONLY transaction of its own);
//   a query the data layer built itself writes nothing, so it runs as it
//   is and leaves the savepoint as it was;
//   outside a transaction, a statement that may write runs on its own and
//   is committed by the server.
// A lost connection is final: the operation that meets it and every one
// after it fail with "connection to the database server lost", and the
// server discards the open transaction.
// Passwords never leave: every error text and Describe() are scrubbed.
#pragma once

#include <libpq-fe.h>

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "contracts/table.h"
#include "host/db/change_clock.h"
#include "host/db/interruption.h"
#include "host/db/postgres/postgres_secrets.h"
#include "host/db/transaction_watch.h"

namespace zorve::host::pg {

struct ResultDeleter {
  void operator()(PGresult* r) const { PQclear(r); }
};
using Result = std::unique_ptr<PGresult, ResultDeleter>;

// A statement prepared on the server.
struct Prepared {
  std::string name;
  std::string text;
  Result description;  // its result columns and parameters
  bool query = false;  // its text begins as a query does
};

// What a statement may do, which decides the guards it runs in.
enum class Access {
  kRead,      // a query the data layer built: it only reads
  kReadOnly,  // a query of any text: run where it cannot write
  kWrite,     // anything else
};

struct RowStream;

class Session {
 public:
  // Connects to `target` (a URI or key=value text; empty: the PG*
  // environment variables) and sets the session up; null on failure.
  static std::shared_ptr<Session> Open(std::string_view target,
                                       ErrorState& err);
  ~Session();

  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  // The prepared statement of `sql`, preparing it on first use. Text
  // holding more than one statement is refused by the server.
  std::shared_ptr<const Prepared> Prepare(std::string_view sql,
                                          ErrorState& err);

  // Executes `p` with text parameters (null pointers for NULL) in the
  // guards of `access`. Null on failure (`err` set).
  Result Execute(const Prepared& p, Access access,
                 std::span<const char* const> params, ErrorState& err);

  // A built query's rows one at a time (postgres_row_stream.h): runs `p`
  // as Execute runs an Access::kRead query and, when `wait`, reads its
  // first row, if any, so that a failure at its start fails here (without
  // it, the server works on the query while the caller does other work;
  // its failure comes with the first NextRow). NextRow moves to the
  // next row: false at the end or on failure (`err` set; the transaction
  // goes on as after any refused statement). DropRows ends the stream,
  // reading and dropping what the connection still sends.
  bool StartRows(const Prepared& p, std::span<const char* const> params,
                 RowStream& s, ErrorState& err, bool wait = true);
  bool NextRow(RowStream& s, ErrorState& err);
  void DropRows(RowStream& s);

  // Runs statements that return no rows, through the simple protocol.
  bool Script(std::string_view sql, ErrorState& err);

  // The transaction is watched (transaction_watch.h): it counts as lost
  // when the session no longer holds it usable after a failure (the
  // connection is gone, the savepoint could not be restored), or the
  // failure leaves nothing to go on from (the server's disk is full, its
  // data is damaged).
  bool Begin(ErrorState& err);
  // A transaction whose statements all see the database as its first one
  // did (REPEATABLE READ).
  bool BeginReading(ErrorState& err);
  bool Commit(ErrorState& err);
  bool Rollback(ErrorState& err);
  const TransactionLoss* transaction_loss() const { return watch_.loss(); }

  // Connection::CheckWritable: the session must not be read-only (a
  // standby server, default_transaction_read_only), and its role must hold
  // each of `rights` on the whole table (a right granted on some columns
  // only is not enough).
  enum class Privilege { kSelect, kInsert, kUpdate, kDelete };
  struct Right {
    std::string_view table;
    Privilege privilege;
  };
  bool CheckWritable(std::span<const Right> rights, std::string& refusal,
                     ErrorState& err);

  // Rows added to a table that go to the server later, in COPY's text form,
  // inside the current transaction. Once a queue holds kCopyChunkRows rows
  // its COPY starts and stays open: the rows after them stream on to the
  // server kStreamBytes at a time, so that the server writes them while
  // the run goes on, until anything else needs the connection (any other
  // statement, another queue's COPY, commit). A queue is sent whole before
  // any statement runs that could read it (every one but a query whose
  // text does not name the table, where only such a query can read it; a
  // built query always) and before commit; a rollback drops it. A COPY
  // that fails breaks the transaction: every operation after it fails with
  // its error until the transaction is rolled back.
  static constexpr std::size_t kCopyChunkRows = 1000;
  static constexpr std::size_t kStreamBytes = 64 * 1024;
  // Starts a queue for `table` (upper case) with the COPY column list
  // `columns` ("A, B, C"). `read_by_name_only`: a query whose text does
  // not name the table cannot read it, so it need not wait for the queue.
  void StartCopyQueue(std::string_view table, std::string_view columns,
                      bool read_by_name_only);
  // Appends one row, already in COPY's text form with its newline.
  bool QueueCopyRow(std::string_view table, std::string_view line,
                    ErrorState& err);
  bool SendCopyQueues(ErrorState& err);
  void EndCopyQueues();
  bool HasCopyQueue(std::string_view table) const;

  const std::string& description() const { return description_; }

  // Another session of the same database, made with this one's connection
  // parameters, in a read-only transaction that sees exactly what this
  // session's transaction sees (the snapshot BeginReading exported), so
  // that a query can run there at the same time as another runs here.
  // Null when this session's transaction was not begun by BeginReading or
  // its snapshot could not be exported, or when the server refuses another
  // connection.
  std::shared_ptr<Session> OpenAlongside();

  // A query's rows read a block at a time (postgres_blocks.cpp). Inside a
  // transaction, RunInBlocks runs the query `p` (a query of any text, in
  // the guards of Access::kReadOnly) so that no more than kBlockRows of its
  // rows are in the client at once: the first block comes back; when more
  // may follow, `cursor` names the server-side cursor that holds them, to
  // be read with FetchBlock (each block under the same read-only guard)
  // and closed with CloseCursor. A result shorter than a block is read
  // whole, at the cost of one round trip as before. Outside a transaction
  // the query runs as Execute runs it, whole. The cursor reads what the
  // transaction saw when it was opened; it ends with the transaction, after
  // which FetchBlock fails.
  static constexpr int kBlockRows = 4096;
  struct Cursor {
    std::string name;              // empty: no more rows to fetch
    std::uint64_t transaction = 0;  // the transaction it belongs to
  };
  Result RunInBlocks(const Prepared& p, std::span<const char* const> params,
                     Cursor& cursor, ErrorState& err);
  // The next block (possibly empty); `cursor` is closed, and its name
  // cleared, once a block comes back short or the fetch fails.
  Result FetchBlock(Cursor& cursor, ErrorState& err);
  // Closes the cursor if it is still open in the current transaction.
  void CloseCursor(Cursor& cursor);

  // What this session's statements may have changed (change_clock.h). It
  // is stable only while tables are held (HoldForReading) inside the
  // transaction: no other session can change them then, and every write of
  // this one ticks it (a statement or script: everything; a COPY: its
  // table).
  const ChangeClock& clock() const { return clock_; }
  // Locks `tables` (upper case) in SHARE mode until the transaction ends,
  // so that other sessions' changes to them wait; the clock is stable from
  // then on. False (`err` set, nothing held) when the lock is refused.
  bool HoldForReading(std::span<const std::string> tables, ErrorState& err);
  bool Holds(std::string_view table) const;
  // The tables (upper case) the query `p` reads, as the server's plan of it
  // names them (EXPLAIN, nothing run); false when it cannot tell.
  bool PlannedTables(const Prepared& p, std::vector<std::string>& tables,
                     ErrorState& err);

 private:
  // One message of a pipeline.
  struct Message {
    enum class Kind { kCommand, kPrepare, kDescribe, kExecute };
    Kind kind;
    const char* text;  // the command, or the prepared statement's name
    const char* sql = nullptr;  // kPrepare: its text
    std::span<const char* const> params = {};  // kCommand, kExecute
  };

  Session(PGconn* conn, PasswordScrubber scrubber);

  // Begins a transaction with `commands` (each one statement), exports its
  // snapshot when asked (kept in snapshot_ when the server gives one), then
  // sets the savepoint.
  bool BeginWith(std::span<const std::string> commands, ErrorState& err,
                 bool export_snapshot = false);

  // The connection may take a statement: it is not lost, no COPY broke
  // the transaction, the session settings still stand; an open COPY is
  // ended first (Healthy: all that but the COPY left open).
  bool Usable(ErrorState& err);
  bool Healthy(ErrorState& err);
  // The connection may run `p` with `params` as an operation of `access`:
  // Usable, the right number of parameters, the queues it must follow sent.
  bool Ready(const Prepared& p, Access access,
             std::span<const char* const> params, ErrorState& err);
  // Reads the rest of the live stream's rows into memory, so that the
  // connection is free for another operation.
  void ParkRows();
  // Reads what the live stream still sends: into memory when `keep`,
  // otherwise dropped; then the stream is over, undone after a failure.
  void FinishRows(RowStream& s, bool keep);
  // Sends `messages` as one pipeline and reads one result for each sent
  // (`out` holds them, in order, also on failure).
  bool Exchange(std::span<const Message> messages, std::vector<Result>& out,
                ErrorState& err);
  // The rest of a pipelined query's rows when its first came alone
  // (`first`, PGRES_SINGLE_TUPLE): libpq leaves a stream's single-row mode
  // set for the first query of the next pipeline. Reads them up to the
  // query's end and gives one result with every row, as the query would
  // have given outside single-row mode; the failure that ended them
  // instead, when one did.
  Result WholeResult(Result first);
  // Runs `core` inside the guards of `access` for the current transaction
  // state; `out` then holds the results of `core` only.
  bool Guarded(std::span<const Message> core, Access access,
               std::vector<Result>& out, ErrorState& err);
  // After an operation failed: rolls back to the savepoint when `guarded`
  // (it stood when the operation failed), or ends the transaction of its
  // own that the operation opened (`before` is the state before it).
  void Recover(PGTransactionStatusType before, bool guarded);
  // Inside a transaction the session did not begin (or whose savepoint a
  // failure took), sets the savepoint, so that the operation about to run
  // can be undone alone; outside one there is none. False (`err` set, the
  // failure recovered from) when it cannot be set.
  bool SetGuard(PGTransactionStatusType before, ErrorState& err);
  // Runs one simple-protocol command.
  Result Command(const std::string& sql, ErrorState& err);

  void FailFromResult(const PGresult* r, ErrorState& err);
  void FailFromConnection(ErrorState& err);
  void Fail(std::string_view sqlstate, std::string_view driver_text,
            ErrorState& err);
  void MarkLost(std::string_view driver_text);
  struct CopyQueue;
  // Sends the queue's rows with one COPY, ended at once.
  bool SendCopy(CopyQueue& q, ErrorState& err);
  // Starts the queue's COPY (another open one is ended first) and sends
  // its rows; the COPY stays open.
  bool OpenStream(CopyQueue& q, ErrorState& err);
  // Sends the open COPY's rows kept since (they stay open).
  bool PutStream(CopyQueue& q, ErrorState& err);
  // Ends the open COPY, if any, and waits for the server's answer.
  bool EndStream(ErrorState& err);
  // Abandons the open COPY, if any: the transaction is being rolled back.
  void AbortStream();
  // After a COPY failed: the transaction stays broken until rolled back.
  void BreakOnCopy(const ErrorState& err);
  // Sends the queues before an operation of `access` on `sql`.
  bool SendBefore(Access access, std::string_view sql, ErrorState& err);
  // Drops the rows queued and a COPY's failure: the transaction ended.
  void DropCopyRows();
  // After a failed operation: lets the watch judge the transaction.
  void Watch(const ErrorState& err) { watch_.AfterFailure(err); }

  PGconn* conn_;
  PasswordScrubber scrubber_;
  RowStream* rows_ = nullptr;  // the stream whose rows the connection sends
  // Counts the transactions begun and ended, so that a cursor knows its own.
  std::uint64_t transaction_ = 0;
  // The name of the open transaction's exported snapshot; empty when none.
  std::string snapshot_;
  int next_cursor_ = 1;
  std::string description_;
  bool lost_ = false;
  // Inside a transaction: zorve_guard stands, with nothing written since.
  bool guard_ = false;
  std::string lost_text_;  // what the connection died of (scrubbed)
  struct CopyQueue {
    std::string table;
    std::string sql;   // COPY table (columns) FROM STDIN
    std::string data;  // rows in COPY's text form
    std::size_t rows = 0;
    bool read_by_name_only = false;
  };
  std::vector<CopyQueue> copy_queues_;
  // The queue whose COPY is open (an index: the queues may grow).
  std::optional<std::size_t> streaming_;
  bool sending_ = false;
  // A COPY failed in this transaction: what every operation now fails with.
  std::optional<ErrorState> broken_;
  TransactionWatch watch_;
  ChangeClock clock_;
  std::vector<std::string> held_;  // tables locked for the transaction
  void EndHolding() {
    held_.clear();
    clock_.set_stable(false);
  }
  // An interruption cancels the statement the server is running.
  PGcancel* cancel_ = nullptr;
  InterruptHook interrupt_;
  bool hooked_ = false;  // interrupt_ is among the hooks an interruption calls
  // Prepared statements by text. The server keeps each one as long as a
  // statement uses it, and the unused ones until there are too many.
  struct Cached {
    std::shared_ptr<Prepared> prepared;
    std::uint64_t last_use = 0;
  };
  void Forget(std::size_t keep);
  int next_name_ = 1;
  std::uint64_t uses_ = 0;
  std::map<std::string, Cached, std::less<>> prepared_;
};

}  // namespace zorve::host::pg
