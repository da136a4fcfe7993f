#include "host/db/sqlite/sqlite_setup.h"

#include <sqlite3.h>

#include "host/db/sqlite/sqlite_call.h"
#include "host/db/sqlite/sqlite_failure.h"

namespace zorve::host::sqlite {

bool Pragma(sqlite3* db, const char* sql, std::string& result,
            ErrorState& err) {
  sqlite3_stmt* stmt = nullptr;
  int rc = sqlite3_prepare_v2(db, sql, -1, &stmt, nullptr);
  if (rc == SQLITE_OK) {
    rc = sqlite3_step(stmt);
    if (rc == SQLITE_ROW) {
      const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0));
      result = p ? p : "";
      // The statement is read to its end: a pragma that changes the file
      // (the switch to write-ahead logging) may fail only there, after its
      // row, and must not be left half done.
      do rc = sqlite3_step(stmt);
      while (rc == SQLITE_ROW);
    }
  }
  if (rc != SQLITE_DONE) SetSqliteError(db, rc, err);
  sqlite3_finalize(stmt);
  return rc == SQLITE_DONE;
}

bool Configure(sqlite3* db, bool read_only, ErrorState& err) {
  sqlite3_extended_result_codes(db, 1);
  sqlite3_busy_handler(db, WaitWhileBusy, nullptr);
  sqlite3_db_config(db, SQLITE_DBCONFIG_DEFENSIVE, 1, nullptr);
  sqlite3_db_config(db, SQLITE_DBCONFIG_ENABLE_LOAD_EXTENSION, 0, nullptr);
  if (read_only) return true;
  std::string mode;
  if (!Pragma(db, "PRAGMA journal_mode=WAL", mode, err)) return false;
  // SQLite may answer with the mode still in force instead of an error: an in-memory database says
  // "memory".
  if (mode != "wal") {
    SetOwnError(SQLITE_CANTOPEN,
                "the database cannot use write-ahead logging (journal mode " +
                    mode + ")",
                err);
    return false;
  }
  std::string ignored;
  return Pragma(db, "PRAGMA synchronous=FULL", ignored, err);
}

}  // namespace zorve::host::sqlite
