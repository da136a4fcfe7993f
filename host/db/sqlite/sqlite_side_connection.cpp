#include "host/db/sqlite/sqlite_side_connection.h"

#include <sqlite3.h>

#include "host/db/sqlite/sqlite_setup.h"
#include "host/db/sqlite/sqlite_shared_state.h"

namespace zorve::host::sqlite {

void OpenSideConnection(sqlite3* db, Shared& shared) {
  const char* file = sqlite3_db_filename(db, "main");
  if (file == nullptr || *file == '\0' || sqlite3_get_autocommit(db) != 0) return;
  sqlite3* side = nullptr;
  ErrorState ignored;
  // Only the owner's thread runs statements on it (the thread that adds
  // rows uses the run's connection), so SQLite need not lock it for each
  // call; sqlite3_interrupt, which a signal handler calls, takes no lock.
  const int flags = SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX | SQLITE_OPEN_EXRESCODE;
  // The read transaction starts with its first read, while this
  // connection holds the write lock: no other commit can come between.
  if (sqlite3_open_v2(file, &side, flags, nullptr) != SQLITE_OK ||
      !Configure(side, /*read_only=*/true, ignored) ||
      sqlite3_exec(side, "BEGIN; SELECT count(*) FROM sqlite_master", nullptr,
                   nullptr, nullptr) != SQLITE_OK) {
    sqlite3_close_v2(side);
    return;
  }
  shared.side = side;
  ++shared.side_generation;
}

void CloseSideConnection(Shared& shared) {
  sqlite3* side = shared.side.exchange(nullptr);
  if (side == nullptr) return;
  sqlite3_exec(side, "ROLLBACK", nullptr, nullptr, nullptr);
  // Closed once the statements prepared on it are finalized.
  sqlite3_close_v2(side);
}

}  // namespace zorve::host::sqlite
