// The database schema: one table per record kind, plus the system settings
// (VSV) and the concept variables (VARCPT). docs/schema.md describes it.
#pragma once

#include <functional>
#include <string_view>

#include "host/db/connection.h"

namespace zorve::host {

// Creates every table in an empty database, then runs `also` (when given:
// work that stands or falls with the schema, such as its first rows) in the
// same transaction. False (with `err`) when the database already holds any
// of the tables, a statement fails or `also` does; nothing is created then.
bool CreateSchema(Connection& db, ErrorState& err,
                  const std::function<bool()>& also = {});

// Whether the database holds the schema's tables, in `has`. False (with
// `err`) when its catalogue cannot be read.
bool ReadHasSchema(Connection& db, bool& has, ErrorState& err);
// True when the database holds the schema's tables; a catalogue that cannot
// be read counts as no schema (for tools that make it when it is missing,
// where making it then fails with the reason).
bool HasSchema(Connection& db);

// The statements that create the schema, per engine (schema_sqlite.cpp,
// schema_postgres.cpp).
std::string_view SqliteSchemaSql();
std::string_view PostgresSchemaSql();

}  // namespace zorve::host
