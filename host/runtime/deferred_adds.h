// The run's adds to NVN and RRU made apart from the run's own work
// (EngineOffer::DeferAdds): on PostgreSQL sent many at once with COPY, on
// SQLite NVN's inserted by a thread of their own while the run goes on.
// Which tables go apart, and under which conditions, the run's write path
// says (write_path.h). The run's adds are checked in the host against the
// schema's column rules first (SqlTable), so every row queued is one the
// database takes, and reporting it written is exact.
#pragma once

#include <string>
#include <vector>

#include "host/db/connection.h"
#include "host/runtime/batch/batch.h"
#include "host/runtime/write_path.h"

namespace zorve::host {

// The tables the library reads, which HoldReadTables locks.
const std::vector<std::string>& LibraryReadTables();

// Inside the run's transaction, where the path holds the read tables
// (PostgreSQL, no functions of the user's in the database, so a query reads
// a table only by naming it or through a view): locks the tables the
// library reads against every other writer until the transaction ends, so
// that the read cache may keep their rows. Any failure (a role that may not
// take the lock, a table missing) leaves the cache off; the run goes on.
void HoldReadTables(Connection& db, const WritePath& path);

class DeferredAdds {
 public:
  // `path` is narrowed where a table cannot go apart after all.
  DeferredAdds(Connection& db, WritePath& path) : db_(db), path_(path) {}
  ~DeferredAdds();
  DeferredAdds(const DeferredAdds&) = delete;
  DeferredAdds& operator=(const DeferredAdds&) = delete;

  // Before the batch's records are read: when NVN's adds go apart on
  // PostgreSQL, locks it against every other writer until the transaction
  // ends, so that the records read next are all the batch will hold
  // besides the run's.
  bool Prepare(ErrorState& err);
  // Starts deferring, `numbers` being the record numbers the batch holds.
  bool Start(const BatchKey& batch, const NumberSet& numbers,
             ErrorState& err);
  // Sends what is queued and stops deferring.
  bool Finish(ErrorState& err);

 private:
  Connection& db_;
  WritePath& path_;
  bool started_ = false;
};

}  // namespace zorve::host
