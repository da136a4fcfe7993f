/*
 * Builds the PostgreSQL schema text on first use and keeps it.
 */
#include "host/schema/schema.h"
#include "host/schema/schema_builder.h"

namespace zorve::host {

std::string_view PostgresSchemaSql() {
  static const std::string sql = BuildSchemaSql(Engine::kPostgres);
  return sql;
}

}  // namespace zorve::host
