// PostgreSQL engine of the data layer (libpq).
#pragma once

#include <memory>
#include <string_view>

#include "host/db/connection.h"

namespace zorve::host {

// Connects to the server named by `uri` (postgresql://...), or through the
// PG* environment variables when `uri` is empty. Null on failure (`err`
// set, with any password removed from the text). With `read_only` every
// transaction of the session is read-only.
std::unique_ptr<Connection> OpenPostgres(std::string_view uri, ErrorState& err,
                                         bool read_only = false);

}  // namespace zorve::host
