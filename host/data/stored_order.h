// The stored order as the last sort key of a pass-through query.
//
// Rows that tie on a query's ORDER BY columns come back in whatever order
// the engine's plan gives them: on PostgreSQL that changes once a table has
// statistics. Tables numbered in the order their rows were stored (an ID
// column, schema_builder.h) make the order whole: a query of the plain form
//
//   SELECT <columns> FROM <table> [WHERE <condition>] ORDER BY <keys>
//
// on such a table gets ", <table>.ID" added after its last key, so that rows
// that tie come in the order they were stored, whatever the plan. Any other
// form (DISTINCT, GROUP BY, several tables, an alias, LIMIT, a set
// operation, no ORDER BY, ...) is left as it is.
#pragma once

#include <string>
#include <string_view>

namespace zorve::host {

// `sql` with the stored order added as its last sort key, or empty when
// the query is not of that form or its table has no stored order.
std::string WithStoredOrder(std::string_view sql);

}  // namespace zorve::host
