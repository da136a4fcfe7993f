// SQLite engine of the data layer.
#pragma once

#include <memory>
#include <string_view>

#include "host/db/connection.h"
#include "host/db/open.h"

namespace zorve::host {

// Opens the SQLite database file at `path`. kCreate makes a new file and
// refuses a path that already exists (the file is left untouched); kExisting
// refuses a missing file and never creates one. The connection runs in WAL
// mode with full synchronisation, so a committed transaction survives a
// power loss, and waits for a busy database rather than failing at once:
// Begin for as long as another transaction holds the write lock (until an
// interruption), anything else for at most a few seconds.
// Null on failure (`err` set).
std::unique_ptr<Connection> OpenSqlite(std::string_view path, OpenMode mode,
                                       ErrorState& err);

}  // namespace zorve::host
