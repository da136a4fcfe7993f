// Session::RunInBlocks, FetchBlock and CloseCursor: a query's rows read a
// block at a time through a server-side cursor, so that a large result
// (a grouping's employees, a batch's record numbers) never sits whole in
// the client.
//
// A cursor lives in the transaction level it was declared at: one declared
// inside zorve_guard would close at the next rollback to it (any refused
// statement). So a query is first run as a probe: declared and fetched
// once inside the read-only guard and rolled back with it. A result that
// fits in one block is then whole, at the cost of one round trip as before.
// A longer one is declared again outside the guard (the savepoint is
// released behind the declaration and set again) and read from the start,
// each fetch under the read-only guard, as any other query of its text
// runs. The probe already showed that the text starts where it cannot
// write (the server refuses a locking or writing query at its start), and
// planning it writes nothing; whatever the query does while it runs, it
// does in a fetch, where it cannot write.
#include <string>
#include <vector>

#include "host/db/postgres/postgres_errors.h"
#include "host/db/postgres/postgres_guard.h"
#include "host/db/postgres/postgres_session.h"

namespace zorve::host::pg {

namespace {

// The probe's cursor lives for one round trip, so one name serves all.
constexpr const char* kProbeCursor = "zorve_probe";

// Cursor names are the session's own ("zorve_cursor_N"); the query's text
// follows the declaration's fixed words, one statement as the server
// parses it (a text holding more than one is refused).
std::string DeclareSql(const std::string& cursor, const std::string& text) {
  return "DECLARE " + cursor + " NO SCROLL CURSOR FOR " + text;
}

std::string FetchSql(const std::string& cursor) {
  return "FETCH FORWARD " + std::to_string(Session::kBlockRows) + " FROM " + cursor;
}

bool Short(const Result& block) {
  return PQntuples(block.get()) < Session::kBlockRows;
}

}  // namespace

Result Session::RunInBlocks(const Prepared& p, std::span<const char* const> params,
                            Cursor& cursor, ErrorState& err) {
  CloseCursor(cursor);
  ParkRows();
  if (PQtransactionStatus(conn_) != PQTRANS_INTRANS)
    return Execute(p, Access::kReadOnly, params, err);
  if (!Ready(p, Access::kReadOnly, params, err)) return nullptr;

  using Kind = Message::Kind;
  const std::string probe = DeclareSql(kProbeCursor, p.text);
  const std::string probe_fetch = FetchSql(kProbeCursor);
  const Message core[] = {{Kind::kCommand, probe.c_str(), nullptr, params},
                          {Kind::kCommand, probe_fetch.c_str()}};
  std::vector<Result> results;
  if (!Guarded(core, Access::kReadOnly, results, err)) {
    // A text a cursor cannot hold (a WITH that writes, SELECT ... INTO) is
    // run as it is, so that the server refuses it as it refuses any query
    // that would write.
    if (err.code != SqlStateCode(kFeatureNotSupported) &&
        err.code != SqlStateCode(kSyntaxError))
      return nullptr;
    return Execute(p, Access::kReadOnly, params, err);
  }
  if (Short(results[1])) return std::move(results[1]);
  results.clear();

  // More than a block: the cursor that holds the rows, outside the guard.
  Cursor opened{"zorve_cursor_" + std::to_string(next_cursor_++), transaction_};
  const std::string declare = DeclareSql(opened.name, p.text);
  const std::string fetch = FetchSql(opened.name);
  const bool guarded = guard_;
  std::vector<Message> messages;
  if (!guarded) messages.push_back({Kind::kExecute, kSavepointName});
  messages.push_back({Kind::kCommand, declare.c_str(), nullptr, params});
  const std::size_t released = messages.size();
  messages.push_back({Kind::kExecute, kReleaseName});
  messages.push_back({Kind::kExecute, kSavepointName});
  messages.push_back({Kind::kExecute, kReadOnlyName});
  const std::size_t first = messages.size();
  messages.push_back({Kind::kCommand, fetch.c_str()});
  messages.push_back({Kind::kExecute, kRollbackToName});
  std::vector<Result> all;
  if (!Exchange(messages, all, err)) {
    guard_ = false;
    if (!lost_) {
      const bool set = !guarded && !all.empty() &&
                       PQresultStatus(all.front().get()) == PGRES_COMMAND_OK;
      Recover(PQTRANS_INTRANS, guarded || set);
      // Declared and released before the fetch failed: it stays open.
      if (all.size() > released &&
          PQresultStatus(all[released].get()) == PGRES_COMMAND_OK)
        CloseCursor(opened);
    }
    Watch(err);
    return nullptr;
  }
  guard_ = PQtransactionStatus(conn_) == PQTRANS_INTRANS;
  cursor = std::move(opened);
  Result block = std::move(all[first]);
  if (Short(block)) CloseCursor(cursor);
  return block;
}

Result Session::FetchBlock(Cursor& cursor, ErrorState& err) {
  if (cursor.transaction != transaction_) {
    cursor.name.clear();
    Fail(kInvalidCursorState, "the query's rows ended with its transaction", err);
    return nullptr;
  }
  if (!watch_.MayRun(err) || !Usable(err)) {
    cursor.name.clear();
    return nullptr;
  }
  const std::string fetch = FetchSql(cursor.name);
  const Message core[] = {{Message::Kind::kCommand, fetch.c_str()}};
  std::vector<Result> results;
  if (!Guarded(core, Access::kReadOnly, results, err)) {
    const ErrorState failure = err;
    CloseCursor(cursor);
    err = failure;
    return nullptr;
  }
  Result block = std::move(results[0]);
  if (Short(block)) CloseCursor(cursor);
  return block;
}

void Session::CloseCursor(Cursor& cursor) {
  if (cursor.name.empty()) return;
  const std::string sql = "CLOSE " + cursor.name;
  cursor.name.clear();
  ErrorState ignored;
  ParkRows();
  if (cursor.transaction != transaction_ || lost_ ||
      PQtransactionStatus(conn_) != PQTRANS_INTRANS || !watch_.MayRun(ignored) ||
      !Usable(ignored))
    return;
  const Message core[] = {{Message::Kind::kCommand, sql.c_str()}};
  std::vector<Result> results;
  Guarded(core, Access::kRead, results, ignored);
}

}  // namespace zorve::host::pg
