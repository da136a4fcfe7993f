// The schema version: which definition of the schema a database holds.
//
// A database records its version in the one-row table ZORVE_SCHEMA
// (column VERSION), which `zorve init` and `zorve demo` create with the
// schema. It is not one of the data tables: import and export never see
// it. A database that holds the schema's tables but no ZORVE_SCHEMA was made
// before versions were recorded: it is version 1.
#pragma once

#include <string>
#include <string_view>

#include "host/db/connection.h"

namespace zorve::host {

// The version this program creates and works with.
inline constexpr int kSchemaVersion = 8;

// The table that records the version.
inline constexpr std::string_view kSchemaVersionTable = "ZORVE_SCHEMA";

// The version `db` holds: 0 when it holds no zorve schema (none of its
// tables, or only some of them), 1 for the schema's tables without a
// recorded version, else the version recorded. False when the catalogue or
// the version cannot be read, or the version recorded is not one whole
// number above 0 (`err` set).
bool ReadSchemaVersion(Connection& db, int& version, ErrorState& err);

// Sets `err` to a refusal of the schema code (code 1) and returns false.
bool SchemaRefusal(ErrorState& err, std::string_view text, std::string detail);

// Records `version` in `db`, creating the version table when it is
// missing. Run it inside the transaction that made the schema so.
bool WriteSchemaVersion(Connection& db, int version, ErrorState& err);

}  // namespace zorve::host
