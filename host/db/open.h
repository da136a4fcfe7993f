// Opening a database from what the operator names: a SQLite file path, or a
// PostgreSQL connection URI (postgresql://... or postgres://...). An empty
// target means PostgreSQL through the usual PG* environment variables.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "host/db/connection.h"

namespace zorve::host {

enum class OpenMode {
  kExisting,  // the database must exist
  kCreate,    // a SQLite file must not exist yet; it is created
  kReadOnly,  // the database must exist; it is only read (a read-only file
              // or folder will do)
};

std::unique_ptr<Connection> OpenDatabase(std::string_view target,
                                         OpenMode mode, ErrorState& err);

// True when `target` names a PostgreSQL database rather than a SQLite file.
bool IsPostgresTarget(std::string_view target);

// `target` as the program may show it or suggest it in a command: a SQLite
// file's path as given, a PostgreSQL URI without its password.
std::string TargetShown(std::string_view target);

}  // namespace zorve::host
