/*
 * Creates the schema in a database that holds none of it, and tells whether it is there. Both look
 * up each table of SchemaTables() in the engine's catalogue, but creating is refused when even one
 * is found, while the schema counts as present only when all are.
 */
#include "host/schema/schema.h"

#include <string>
#include <vector>

#include "host/db/transaction.h"
#include "host/schema/schema_builder.h"
#include "host/schema/schema_version.h"

namespace zorve::host {

namespace {

// The schema's tables that the database already holds. False when the
// catalogue cannot be read (`err` set).
bool ExistingTables(Connection& db, std::vector<std::string_view>& found,
                    ErrorState& err) {
  found.clear();
  std::unique_ptr<Statement> stmt =
      db.Prepare(TableExistsSql(db.engine(), db.Placeholder(1)), err);
  if (!stmt) return false;
  for (const TableDef& t : SchemaTables()) {
    const Value name{std::string(t.layout->table)};
    if (!stmt->Run({&name, 1}, err)) return false;
    if (stmt->Step(err)) {
      found.push_back(t.layout->table);
    } else if (!err.ok()) {
      return false;
    }
  }
  return true;
}

std::string_view SchemaSql(Engine engine) {
  switch (engine) {
    case Engine::kSqlite:
      return SqliteSchemaSql();
    case Engine::kPostgres:
      return PostgresSchemaSql();
  }
  return {};
}

}  // namespace

bool CreateSchema(Connection& db, ErrorState& err,
                  const std::function<bool()>& also) {
  std::vector<std::string_view> found;
  if (!ExistingTables(db, found, err)) return false;
  int version = 0;
  if (!ReadSchemaVersion(db, version, err)) return false;
  // A version above 1 counts as the version table being there, so a database where only that table
  // is left is refused too.
  if (version > 1) found.push_back(kSchemaVersionTable);
  if (!found.empty()) {
    err.text = "schema already present";
    err.code = 1;
    err.driver_text = "the database already holds table";
    for (std::size_t i = 0; i < found.size(); ++i) {
      err.driver_text += i ? ", " : " ";
      err.driver_text += found[i];
    }
    return false;
  }
  const std::string_view sql = SchemaSql(db.engine());
  if (sql.empty()) {
    err.text = "no schema for this engine";
    err.code = 1;
    err.driver_text.clear();
    return false;
  }
  // The version is written with the tables, and `also` runs last, when it can already use both; a
  // false from it fails the whole transaction.
  return InTransaction(db, err, [&] {
    return db.ExecuteScript(sql, err) &&
           WriteSchemaVersion(db, kSchemaVersion, err) && (!also || also());
  });
}

bool ReadHasSchema(Connection& db, bool& has, ErrorState& err) {
  std::vector<std::string_view> found;
  has = false;
  if (!ExistingTables(db, found, err)) return false;
  // With 14 of the 15 tables this is false, yet CreateSchema() would still refuse the database.
  has = found.size() == SchemaTables().size();
  return true;
}

bool HasSchema(Connection& db) {
  ErrorState err;
  bool has = false;
  return ReadHasSchema(db, has, err) && has;
}

}  // namespace zorve::host
