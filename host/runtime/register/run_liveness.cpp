#include "host/runtime/register/run_liveness.h"

#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <string>

#include "host/db/value_cast.h"

namespace zorve::host {

namespace {

// The two-key advisory lock functions take signed 32-bit keys. A run whose ID does not fit gets no
// lock, and RunStillWorking then leaves it as working.
bool LockableId(std::int64_t id) { return id > 0 && id <= 0x7FFFFFFF; }

std::string LockKeys(std::int64_t id) {
  return std::to_string(kRunLockClass) + ", " + std::to_string(id);
}

// Whether the entry's process, on this host, is still there (one of
// another host is taken as working).
bool ProcessStillWorking(const RunEntry& entry, bool& working) {
  working = true;
  RunEntry here;
  SetWho(here);
  if (entry.host != here.host) return true;
  const pid_t pid = static_cast<pid_t>(entry.process);
  working = pid > 0 && (::kill(pid, 0) == 0 || errno == EPERM);
  return true;
}

}  // namespace

bool HoldRunWorking(Connection& db, std::int64_t id, ErrorState& err) {
  switch (db.engine()) {
    case Engine::kSqlite:
      return true;  // the entry's host and process tell
    case Engine::kPostgres:
      break;
  }
  if (!LockableId(id)) return true;
  // A session lock: it outlives the transaction that takes it. The keys
  // are numbers made here.
  return db.ExecuteScript("SELECT pg_advisory_lock(" + LockKeys(id) + ")", err);
}

void ReleaseRunWorking(Connection& db, std::int64_t id) {
  switch (db.engine()) {
    case Engine::kSqlite:
      return;
    case Engine::kPostgres:
      break;
  }
  if (!LockableId(id)) return;
  // Harmless when it fails: the lock goes with the session, and a failed
  // unlock means the connection, and so the session, is going.
  ErrorState ignored;
  db.ExecuteScript("SELECT pg_advisory_unlock(" + LockKeys(id) + ")", ignored);
}

bool RunStillWorking(Connection& db, const RunEntry& entry, bool& working,
                     ErrorState& err) {
  working = true;
  switch (db.engine()) {
    case Engine::kSqlite:
      return ProcessStillWorking(entry, working);
    case Engine::kPostgres:
      break;
  }
  if (!LockableId(entry.id)) return true;
  std::unique_ptr<Statement> st = db.Prepare(
      "SELECT COUNT(*) FROM pg_locks WHERE locktype = 'advisory' AND "
      "database = (SELECT oid FROM pg_database WHERE datname = "
      "current_database()) AND classid = " + db.Placeholder(1) +
          "::bigint::oid AND objid = " + db.Placeholder(2) +
          "::bigint::oid AND objsubid = 2 AND granted",
      err);
  const Value params[] = {Value{std::int64_t{kRunLockClass}}, Value{entry.id}};
  if (!st || !st->Run(params, err)) return false;
  std::int64_t holders = 0;
  if (st->Step(err)) holders = IntOf(st->Column(0));
  while (st->Step(err)) {
  }
  working = holders > 0;
  return err.ok();
}

}  // namespace zorve::host
