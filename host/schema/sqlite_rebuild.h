// Bringing a SQLite database's tables to the schema builder's definitions.
//
// SQLite cannot change a column's definition in place, so a table whose
// stored CREATE TABLE text differs from the one the builder makes now is
// rebuilt: renamed aside, created anew under its name, filled with the
// columns both definitions have (in the order the rows were stored; new
// columns take their defaults), and the old one dropped. The table's
// indexes are then made as the builder defines them, and the indexes and
// triggers of the operator's own on that table made again. A table of the
// schema that is missing is created. Run it inside a transaction.
#pragma once

#include <string>
#include <vector>

#include "host/db/connection.h"

namespace zorve::host {

// `rebuilt` receives the names of the tables rebuilt or created.
bool BringSqliteTablesToDefinition(Connection& db,
                                   std::vector<std::string>& rebuilt,
                                   ErrorState& err);

}  // namespace zorve::host
