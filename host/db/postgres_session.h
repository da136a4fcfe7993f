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
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "contracts/table.h"
#include "host/db/interruption.h"
#include "host/db/postgres_secrets.h"
#include "host/db/transaction_watch.h"

namespace zorve::host::pg {

struct ResultDeleter {
  void operator()(PGresult* r) const { PQclear(r); }
};
using Result = std::unique_ptr<PGresult, ResultDeleter>;

// A statement prepared on the server.
struct Prepared {
  std::string name;
  Result description;  // its result columns and parameters
  bool query = false;  // its text begins as a query does
};

// What a statement may do, which decides the guards it runs in.
enum class Access {
  kRead,      // a query the data layer built: it only reads
  kReadOnly,  // a query of any text: run where it cannot write
  kWrite,     // anything else
};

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

  // Runs statements that return no rows, through the simple protocol.
  bool Script(std::string_view sql, ErrorState& err);

  // The transaction is watched (transaction_watch.h): it counts as lost
  // when the session no longer holds it usable after a failure (the
  // connection is gone, the savepoint could not be restored), or the
  // failure leaves nothing to go on from (the server's disk is full, its
  // data is damaged).
  bool Begin(ErrorState& err);
  bool Commit(ErrorState& err);
  bool Rollback(ErrorState& err);
  const TransactionLoss* transaction_loss() const { return watch_.loss(); }

  // Connection::CheckWritable: the session must not be read-only (a
  // standby server, default_transaction_read_only), and its role must have
  // the right to add rows to each of `tables`.
  bool CheckWritable(std::span<const std::string_view> tables,
                     std::string& refusal, ErrorState& err);

  const std::string& description() const { return description_; }

 private:
  struct Message;

  Session(PGconn* conn, PasswordScrubber scrubber);

  bool Usable(ErrorState& err);
  // Sends `messages` as one pipeline and reads one result for each sent
  // (`out` holds them, in order, also on failure).
  bool Exchange(std::span<const Message> messages, std::vector<Result>& out,
                ErrorState& err);
  // Runs `core` inside the guards of `access` for the current transaction
  // state; `out` then holds the results of `core` only.
  bool Guarded(std::span<const Message> core, Access access,
               std::vector<Result>& out, ErrorState& err);
  // After an operation failed: rolls back to the savepoint when `guarded`
  // (it stood when the operation failed), or ends the transaction of its
  // own that the operation opened (`before` is the state before it).
  void Recover(PGTransactionStatusType before, bool guarded);
  // Runs one simple-protocol command.
  Result Command(const std::string& sql, ErrorState& err);

  void FailFromResult(const PGresult* r, ErrorState& err);
  void FailFromConnection(ErrorState& err);
  void Fail(std::string_view sqlstate, std::string_view driver_text,
            ErrorState& err);
  void MarkLost(std::string_view driver_text);
  // After a failed operation: lets the watch judge the transaction.
  void Watch(const ErrorState& err) { watch_.AfterFailure(err); }

  PGconn* conn_;
  PasswordScrubber scrubber_;
  std::string description_;
  bool lost_ = false;
  // Inside a transaction: zorve_guard stands, with nothing written since.
  bool guard_ = false;
  std::string lost_text_;  // what the connection died of (scrubbed)
  TransactionWatch watch_;
  // An interruption cancels the statement the server is running.
  PGcancel* cancel_ = nullptr;
  InterruptHook interrupt_;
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
