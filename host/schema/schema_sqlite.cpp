/*
 * Builds the SQLite schema text on first use and keeps it.
 */
#include "host/schema/schema.h"
#include "host/schema/schema_builder.h"

namespace zorve::host {

std::string_view SqliteSchemaSql() {
  static const std::string sql = BuildSchemaSql(Engine::kSqlite);
  return sql;
}

}  // namespace zorve::host
