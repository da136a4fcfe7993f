// The schema's version steps, one per version after the first, in order.
// A step's code runs inside the upgrade's transaction; on SQLite the tables
// are then rebuilt into the current definitions (schema_upgrade.h), so a
// step that only changes definitions needs no SQLite code.
//
// A step writes down the definitions of its own version rather than asking
// the schema builder, which makes the current ones: later steps change
// them again from there.
#include <memory>
#include <set>
#include <string>

#include "host/db/schema_builder.h"
#include "host/db/schema_upgrade.h"
#include "host/db/schema_version.h"

namespace zorve::host {

namespace {

std::string Lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

// Version 2, PostgreSQL: the text columns take the domains over bpchar
// COLLATE "C" (values kept as they are, blanks included) named by their
// capacity, ZORVE_KEY_n for key columns, which also refuse trailing blanks,
// in place of version 1's CHECKs; MADJ, OGR and NVDJ number their rows in
// the order they are stored (ID), and their indexes end in it.
bool TextsIgnoreTrailingBlanksPostgres(Connection& db, ErrorState& err) {
  // The text columns as version 1 made them, and its key CHECKs (the only
  // CHECKs on text columns), by the names the server gave them.
  std::unique_ptr<Statement> columns = db.Prepare(
      "SELECT character_maximum_length FROM information_schema.columns "
      "WHERE table_schema = current_schema() AND table_name = $1 AND "
      "column_name = $2 AND data_type = 'character varying'",
      err);
  std::unique_ptr<Statement> checks =
      columns ? db.Prepare("SELECT conname FROM pg_constraint WHERE contype = "
                           "'c' AND connamespace = "
                           "current_schema()::regnamespace",
                           err)
              : nullptr;
  if (!checks || !checks->Run({}, err)) return false;
  std::set<std::string> check_names;
  while (checks->Step(err)) {
    const Value v = checks->Column(0);
    if (const auto* s = std::get_if<std::string>(&v)) check_names.insert(*s);
  }
  if (!err.ok()) return false;

  std::set<std::string> domains;
  std::string domain_sql, sql;
  for (std::string_view numbered : {"MADJ", "OGR", "NVDJ"}) {
    sql += "ALTER TABLE " + std::string(numbered) +
           " ADD COLUMN ID bigint GENERATED ALWAYS AS IDENTITY PRIMARY KEY;\n";
  }
  for (const TableDef& table : SchemaTables()) {
    const std::string t = Lower(table.layout->table);
    std::string changes;
    for (const FieldDef& f : table.layout->fields) {
      if (f.kind != FieldKind::kText && f.kind != FieldKind::kFixedText) continue;
      const std::string c = Lower(f.column);
      const Value params[] = {Value{t}, Value{c}};
      if (!columns->Run(params, err)) return false;
      if (!columns->Step(err)) {
        if (!err.ok()) return false;
        continue;  // not a text column of version 1
      }
      const Value length = columns->Column(0);
      while (columns->Step(err)) {
      }
      const auto* cap = std::get_if<std::int64_t>(&length);
      if (!err.ok() || cap == nullptr) return false;
      const std::string check = t + "_" + c + "_check";
      const bool key = check_names.count(check) != 0;
      const std::string n = std::to_string(*cap);
      const std::string domain = (key ? "ZORVE_KEY_" : "ZORVE_TEXT_") + n;
      if (domains.insert(domain).second) {
        domain_sql += "CREATE DOMAIN " + domain + " AS bpchar COLLATE \"C\" CHECK (" +
                      (key ? "octet_length(VALUE) = octet_length(rtrim(VALUE)) "
                             "AND char_length(VALUE) <= " + n
                           : "char_length(VALUE) + octet_length(VALUE) - "
                             "octet_length(rtrim(VALUE)) <= " + n) +
                      ");\n";
      }
      if (key) changes += " DROP CONSTRAINT " + check + ",";
      changes += " ALTER COLUMN " + c + " TYPE " + domain + ", ALTER COLUMN " +
                 c + " SET DEFAULT '',";
    }
    if (changes.empty()) continue;
    changes.pop_back();
    sql += "ALTER TABLE " + t + changes + ";\n";
  }
  sql +=
      "DROP INDEX MADJ_CODIGO, OGR_AGRUPACION_DATO, NVDJ_INDICE_CODIGO;\n"
      "CREATE INDEX MADJ_CODIGO ON MADJ (CODIGO, ID);\n"
      "CREATE INDEX OGR_AGRUPACION_DATO ON OGR (AGRUPACION, DATO, OFICIO, ID);\n"
      "CREATE INDEX NVDJ_INDICE_CODIGO ON NVDJ (INDICE, CODIGO, FECHA, ID);\n";
  return db.ExecuteScript(domain_sql + sql, err);
}

constexpr UpgradeStep kSteps[] = {
    {2,
     "texts compare without their trailing blanks; MADJ, OGR and NVDJ rows "
     "are numbered in the order they were stored (ID), the last sort key of "
     "the generation's queries",
     TextsIgnoreTrailingBlanksPostgres, nullptr},
};

static_assert(std::size(kSteps) == kSchemaVersion - 1,
              "one step per version after the first");

constexpr bool StepsInOrder() {
  for (std::size_t i = 0; i < std::size(kSteps); ++i) {
    if (kSteps[i].to_version != static_cast<int>(i) + 2) return false;
  }
  return true;
}
static_assert(StepsInOrder(), "steps numbered 2, 3, ... in order");

}  // namespace

std::span<const UpgradeStep> UpgradeSteps() { return kSteps; }

}  // namespace zorve::host
