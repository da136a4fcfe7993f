// The state a SQLite connection shares with its statements, which may
// outlive it (see ~SqliteConnection): the change clock, the statement
// being prepared, the adds made behind and the side connection.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "host/db/change_clock.h"
#include "host/db/connection.h"
#include "host/db/sqlite/sqlite_authorizer.h"
#include "host/db/sqlite/sqlite_write_behind.h"

struct sqlite3;

namespace zorve::host::sqlite {

struct Shared {
  ChangeClock clock;
  TableUse* collecting = nullptr;  // of the statement being (re)prepared
  // The thread that owns the connection: the only one whose statements the
  // authorizer watches.
  std::thread::id owner = std::this_thread::get_id();
  // The adds made behind the connection's back, and their table, while
  // there are any.
  SqliteWriteBehind* behind = nullptr;
  std::string behind_table;
  // While rows are added behind: a second connection to the same file,
  // read-only, in a read transaction begun while this connection held the
  // write lock. Tables this transaction has not written read the same
  // there, and their queries run there without waiting for an insert.
  // Atomic: an interruption's signal handler reads it.
  std::atomic<sqlite3*> side{nullptr};
  std::uint64_t side_generation = 0;  // changes with each side connection
  // What this transaction has written so far.
  bool written_all = false;
  std::vector<std::string> written;

  void Wrote(const TableUse& use) {
    if (!use.known) written_all = true;
    for (const std::string& t : use.writes) AddOnce(written, t);
  }
  void TransactionBoundary() {
    written_all = false;
    written.clear();
  }
  // Whether a query that `use` describes reads on the side connection
  // what it would read here.
  bool SideReads(const TableUse& use) const {
    if (side == nullptr || written_all || !use.known || !use.query_only ||
        use.connection_state || use.reads.empty())
      return false;
    for (const std::string& r : use.reads) {
      for (const std::string& w : written) {
        if (r == w) return false;
      }
    }
    return true;
  }

  // Before a statement that `use` describes runs: the rows added behind
  // are in the table first when it may read or write the table. False
  // (with the failure) once an add behind has failed: nothing runs after.
  bool BeforeStatement(const TableUse& use, ErrorState& err) {
    if (behind == nullptr) return true;
    if (behind->Failed(err)) return false;
    bool touches = !use.known;
    for (const auto* names : {&use.reads, &use.writes}) {
      for (const std::string& t : *names) touches = touches || t == behind_table;
    }
    return !touches || behind->Drain(err);
  }
};

}  // namespace zorve::host::sqlite
