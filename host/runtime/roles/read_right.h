// Why a PostgreSQL session finds no zorve schema in a database that holds
// one: its role may not use the schema or read the tables. The catalogue
// names every table whatever the role may do, while the views that list
// tables (information_schema) show a role only the tables it has a right
// on, so "no zorve schema" would send the operator after the wrong cause.
#pragma once

#include <string>

#include "host/db/connection.h"

namespace zorve::host {

// `why` is the missing right, in words ("the role ana has no right to use
// the schema public (USAGE)"), or empty when the database holds no zorve
// table the session cannot see.
bool MissingReadRight(Connection& db, std::string& why, ErrorState& err);

}  // namespace zorve::host
