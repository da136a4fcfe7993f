// QueryValue: the first column of the first row a query gives, for the
// host's small questions to the database (a count, a setting, a
// definition).
#pragma once

#include <span>
#include <string_view>

#include "host/db/connection.h"

namespace zorve::host {

// Runs `sql` with `params` and sets `out` to its first row's first column,
// NULL when it gives no row. False (with `err`) on failure.
bool QueryValue(Connection& db, std::string_view sql,
                std::span<const Value> params, Value& out, ErrorState& err);

}  // namespace zorve::host
