// Session: one libpq connection and the way every statement crosses it.
//
// Every statement is a named server-side prepared statement, prepared once
// per distinct text. Each execution is one pipelined round trip that wraps
// the statement in its guard:
//   inside the run's transaction, a savepoint, released on success and
//   rolled back to on failure, so that a refused statement or add leaves
//   the transaction usable, exactly as on SQLite;
//   a query (a text beginning SELECT, WITH, VALUES or TABLE) additionally
//   runs with transaction_read_only set inside that savepoint (outside a
//   transaction: in a READ ONLY transaction of its own), and the savepoint
//   is then always rolled back, so it can neither write nor leave any
//   setting changed behind it;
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
#include "host/db/postgres_secrets.h"

namespace zorve::host::pg {

struct ResultDeleter {
  void operator()(PGresult* r) const { PQclear(r); }
};
using Result = std::unique_ptr<PGresult, ResultDeleter>;

// A statement prepared on the server.
struct Prepared {
  std::string name;
  Result description;  // its result columns and parameters
  bool query = false;  // runs under the read-only guard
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

  // Executes `p` with text parameters (null pointers for NULL) under its
  // guard. Null on failure (`err` set).
  Result Execute(const Prepared& p, std::span<const char* const> params,
                 ErrorState& err);

  // Runs statements that return no rows, through the simple protocol.
  bool Script(std::string_view sql, ErrorState& err);

  bool Begin(ErrorState& err);
  bool Commit(ErrorState& err);
  bool Rollback(ErrorState& err);

  const std::string& description() const { return description_; }

 private:
  struct Message;

  Session(PGconn* conn, PasswordScrubber scrubber);

  bool Usable(ErrorState& err);
  // Sends `messages` as one pipeline and reads one result for each.
  bool Exchange(std::span<const Message> messages, std::vector<Result>& out,
                ErrorState& err);
  // Runs `core` inside the guards for the current transaction state;
  // `out` then holds the results of `core` only.
  bool Guarded(std::span<const Message> core, bool read_only,
               std::vector<Result>& out, ErrorState& err);
  // Brings the transaction back to the state `before` an exchange failed.
  void Recover(PGTransactionStatusType before);
  // Runs one simple-protocol command.
  Result Command(const std::string& sql, ErrorState& err);

  void FailFromResult(const PGresult* r, ErrorState& err);
  void FailFromConnection(ErrorState& err);
  void Fail(std::string_view sqlstate, std::string_view driver_text,
            ErrorState& err);
  void MarkLost(std::string_view driver_text);

  PGconn* conn_;
  PasswordScrubber scrubber_;
  std::string description_;
  bool lost_ = false;
  std::string lost_text_;  // what the connection died of (scrubbed)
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
