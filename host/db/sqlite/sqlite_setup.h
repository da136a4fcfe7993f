// How every SQLite connection of the host is set up once opened.
#pragma once

#include <string>

#include "host/db/connection.h"

struct sqlite3;

namespace zorve::host::sqlite {

// Page size of a new database file, set before its first table.
constexpr const char* kNewPageSize = "PRAGMA page_size=8192";

// Runs a PRAGMA and returns its first result column as text ("" for none).
bool Pragma(sqlite3* db, const char* sql, std::string& result, ErrorState& err);

// WAL mode with full synchronisation and the busy handler; a read-only
// connection reads without changing the file's journal mode, which it could
// not write.
bool Configure(sqlite3* db, bool read_only, ErrorState& err);

}  // namespace zorve::host::sqlite
