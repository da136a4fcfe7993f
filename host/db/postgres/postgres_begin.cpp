// How a session's transactions begin (postgres_session.h): Begin, and
// BeginReading, a transaction that reads one snapshot of the database
// throughout, exported so that OpenAlongside can make another session that
// reads the same snapshot at the same time.
#include "host/db/postgres/postgres_session.h"

#include <string>
#include <string_view>
#include <vector>

#include "host/db/postgres/postgres_guard.h"

namespace zorve::host::pg {

bool Session::Begin(ErrorState& err) {
  const std::string begin[] = {"BEGIN"};
  return BeginWith(begin, err);
}

namespace {

// Whether `name` looks as the server names an exported snapshot: it goes
// into a statement's text, so nothing else is taken.
bool SnapshotName(std::string_view name) {
  return !name.empty() && name.size() <= 64 &&
         name.find_first_not_of("0123456789ABCDEFabcdef-") == std::string_view::npos;
}

}  // namespace

bool Session::BeginWith(std::span<const std::string> commands, ErrorState& err,
                        bool export_snapshot) {
  if (!watch_.MayRun(err) || !Usable(err)) return false;
  if (PQtransactionStatus(conn_) != PQTRANS_IDLE) {
    Fail("25001", "a transaction is already open", err);
    return false;
  }
  DropCopyRows();
  EndHolding();
  ++transaction_;
  snapshot_.clear();
  std::vector<Message> begin;
  for (const std::string& c : commands)
    begin.push_back({Message::Kind::kCommand, c.c_str()});
  // Before the savepoint: a snapshot is exported only outside one.
  if (export_snapshot) begin.push_back({Message::Kind::kCommand, "SELECT pg_export_snapshot()"});
  begin.push_back({Message::Kind::kExecute, kSavepointName});
  std::vector<Result> results;
  guard_ = false;
  if (!Exchange(begin, results, err)) {
    if (!lost_) Recover(PQTRANS_IDLE, false);
    return false;
  }
  if (export_snapshot) {
    const PGresult* r = results[commands.size()].get();
    if (PQntuples(r) == 1 && PQnfields(r) == 1 && SnapshotName(PQgetvalue(r, 0, 0)))
      snapshot_ = PQgetvalue(r, 0, 0);
  }
  guard_ = true;
  watch_.Began();
  err.clear();
  return true;
}

bool Session::BeginReading(ErrorState& err) {
  // The planner's settings are the session's: the reads of a batch choose
  // their plans from what they read (PlanBatchRead, ReadBatchesOnTheirKey).
  const std::string begin[] = {"BEGIN ISOLATION LEVEL REPEATABLE READ"};
  // Its snapshot is exported, for sessions reading alongside; a server that
  // cannot export one (a standby of an older version) still reads here.
  if (BeginWith(begin, err, true)) return true;
  if (lost_) return false;
  return BeginWith(begin, err);
}

namespace {

// `value` quoted for a key=value connection text.
std::string QuotedOption(std::string_view value) {
  std::string out = "'";
  for (char c : value) {
    if (c == '\'' || c == '\\') out += '\\';
    out += c;
  }
  return out + "'";
}

}  // namespace

std::shared_ptr<Session> Session::OpenAlongside() {
  ErrorState failed;
  if (snapshot_.empty() || !Healthy(failed) || PQtransactionStatus(conn_) != PQTRANS_INTRANS)
    return nullptr;
  // The parameters this connection was made with, as libpq used them
  // (password included: nothing is looked up again).
  PQconninfoOption* used = PQconninfo(conn_);
  if (used == nullptr) return nullptr;
  std::string target;
  for (const PQconninfoOption* o = used; o->keyword != nullptr; ++o) {
    if (o->val == nullptr || *o->val == '\0') continue;
    target += std::string(o->keyword) + "=" + QuotedOption(o->val) + " ";
  }
  PQconninfoFree(used);
  std::shared_ptr<Session> other = Open(target, failed);
  // Without its own interruption hook, its query would not stop with the
  // work's.
  if (!other || !other->hooked_) return nullptr;
  const std::string begin[] = {"BEGIN ISOLATION LEVEL REPEATABLE READ READ ONLY",
                               "SET TRANSACTION SNAPSHOT '" + snapshot_ + "'"};
  if (!other->BeginWith(begin, failed)) return nullptr;
  return other;
}

}  // namespace zorve::host::pg
