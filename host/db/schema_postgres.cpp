#include "host/db/schema.h"

namespace zorve::host {

// Filled in with the PostgreSQL engine.
std::string_view PostgresSchemaSql() { return ""; }

}  // namespace zorve::host
