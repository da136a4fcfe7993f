// The run's adds to NVN and RRU made apart from the run's own work
// (Connection::DeferAdds): on PostgreSQL sent many at once with COPY, on
// SQLite NVN's inserted by a thread of their own while the run goes on.
// Only where the tables carry exactly the schema's own constraints: no
// trigger, rule, foreign key, other unique or exclusion constraint, other
// index, view reading them, inheritance, row security, and the schema's
// CHECKs only (on SQLite: the table as the schema defines it, and no
// trigger in the database). The run's adds are checked in the host
// against the schema's column rules first (SqlTable), so every row queued
// is one the database takes, and reporting it written is exact.
#pragma once

#include <set>

#include "host/db/connection.h"
#include "host/runtime/batch.h"

namespace zorve::host {

// Inside the run's transaction, on PostgreSQL, with no functions of the
// user's in the database (a query reads a table only by naming it or
// through a view): locks the tables the library reads against every other
// writer until the transaction ends, so that the read cache may keep their
// rows. Any failure (a role that may not take the lock, a table missing)
// leaves the cache off; the run goes on.
void HoldReadTables(Connection& db);

class DeferredAdds {
 public:
  explicit DeferredAdds(Connection& db) : db_(db) {}
  ~DeferredAdds();
  DeferredAdds(const DeferredAdds&) = delete;
  DeferredAdds& operator=(const DeferredAdds&) = delete;

  // Before the batch's records are read: tells which tables may be
  // deferred and, when NVN may, locks it against every other writer until
  // the transaction ends, so that the records read next are all the batch
  // will hold besides the run's.
  bool Prepare(ErrorState& err);
  // Starts deferring, `numbers` being the record numbers the batch holds.
  bool Start(const BatchKey& batch, const std::set<double>& numbers,
             ErrorState& err);
  // Sends what is queued and stops deferring.
  bool Finish(ErrorState& err);

 private:
  Connection& db_;
  bool nvn_ = false, rru_ = false, started_ = false;
  bool read_by_name_only_ = false;
};

}  // namespace zorve::host
