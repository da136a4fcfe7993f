/*
 * Works out which schema a database holds and writes the record of it. Reading asks the catalogue
 * for the version table first; only when that is missing does a count of the version 1 tables
 * choose between 1 and 0. A recorded version must pass checks on its row count, type and range
 * before it is handed out. Database failures and refusals both come back as false with `err`
 * filled.
 */
#include "host/schema/schema_version.h"

#include <memory>
#include <span>
#include <string>

#include "host/schema/schema_builder.h"

namespace zorve::host {

namespace {

// The tables of version 1, the schema before versions were recorded.
constexpr std::string_view kVersion1Tables[] = {
    "CPR", "CPT", "EMP", "MADJ", "OGR", "NVDJ",
    "TIM", "NVN", "RRU", "VSV", "VARCPT"};

// How many of `tables` the database holds.
bool CountTables(Connection& db, std::span<const std::string_view> tables,
                 std::size_t& found, ErrorState& err) {
  found = 0;
  std::unique_ptr<Statement> stmt =
      db.Prepare(TableExistsSql(db.engine(), db.Placeholder(1)), err);
  if (!stmt) return false;
  for (std::string_view table : tables) {
    const Value name{std::string(table)};
    if (!stmt->Run({&name, 1}, err)) return false;
    if (stmt->Step(err)) ++found;
    if (!err.ok()) return false;
    // Steps past further matches before the next Run, so a name counts once however many rows it
    // yields.
    while (stmt->Step(err)) {
    }
    if (!err.ok()) return false;
  }
  return true;
}

bool HasVersionTable(Connection& db, bool& found, ErrorState& err) {
  const std::string_view table[] = {kSchemaVersionTable};
  std::size_t n = 0;
  if (!CountTables(db, table, n, err)) return false;
  found = n == 1;
  return true;
}

}  // namespace

bool ReadSchemaVersion(Connection& db, int& version, ErrorState& err) {
  version = 0;
  bool recorded = false;
  if (!HasVersionTable(db, recorded, err)) return false;
  if (!recorded) {
    std::size_t n = 0;
    if (!CountTables(db, kVersion1Tables, n, err)) return false;
    // All 11 tables must be there: 10 of them give 0, just as an empty database does.
    version = n == std::size(kVersion1Tables) ? 1 : 0;
    return true;
  }
  std::unique_ptr<Statement> stmt = db.Prepare(
      "SELECT VERSION FROM " + std::string(kSchemaVersionTable), err);
  if (!stmt || !stmt->Run({}, err)) return false;
  int rows = 0;
  std::int64_t value = 0;
  bool whole = false;
  while (stmt->Step(err)) {
    ++rows;
    const Value v = stmt->Column(0);
    if (const auto* i = std::get_if<std::int64_t>(&v)) {
      value = *i;
      whole = true;
    } else if (const auto* d = std::get_if<double>(&v)) {
      value = static_cast<std::int64_t>(*d);
      // A double counts only if the cast loses nothing: 6.0 gives 6, while 6.5 is cut to 6,
      // differs and is refused below.
      whole = static_cast<double>(value) == *d;
    }
  }
  if (!err.ok()) return false;
  // An empty table, a NULL or text leaves `whole` false; the upper bound keeps the cast to int in
  // range.
  if (rows != 1 || !whole || value < 1 || value > 1'000'000) {
    return SchemaRefusal(err, "schema version unreadable",
                std::string(kSchemaVersionTable) +
                    " must hold one row with a version above 0");
  }
  version = static_cast<int>(value);
  return true;
}

bool SchemaRefusal(ErrorState& err, std::string_view text, std::string detail) {
  err.text.assign(text);
  err.code = 1;
  err.driver_text = std::move(detail);
  return false;
}

bool WriteSchemaVersion(Connection& db, int version, ErrorState& err) {
  bool recorded = false;
  if (!HasVersionTable(db, recorded, err)) return false;
  const std::string table(kSchemaVersionTable);
  std::string sql;
  if (recorded) {
    // Clearing first leaves the single row ReadSchemaVersion insists on.
    sql = "DELETE FROM " + table + ";\n";
  } else {
    sql = "CREATE TABLE " + table +
          " (VERSION integer NOT NULL CHECK (VERSION > 0));\n";
  }
  sql += "INSERT INTO " + table + " (VERSION) VALUES (" +
         std::to_string(version) + ");\n";
  return db.ExecuteScript(sql, err);
}

}  // namespace zorve::host
