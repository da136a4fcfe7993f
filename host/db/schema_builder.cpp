#include "host/db/schema_builder.h"

#include <algorithm>
#include <vector>

#include "contracts/records.h"

namespace zorve::host {

namespace {

// System settings and concept variables: tables of the service library, with
// no record buffer of their own. Offsets only keep the layouts well formed.
namespace VSV {
inline constexpr TextField NOMBRE{"NOMBRE", 0, 61};
inline constexpr TextField VALOR{"VALOR", 61, 256};
inline constexpr TextField DESCRIPCION{"DESCRIPCION", 317, 256};
inline constexpr TextField TIPO{"TIPO", 573, 21};
inline constexpr FieldDef kFields[] = {NOMBRE, VALOR, DESCRIPCION, TIPO};
inline constexpr RecordLayout kLayout{"VSV", 594, kFields, {}};
static_assert(CheckLayout(kLayout));
}  // namespace VSV

namespace VARCPT {
inline constexpr TextField CONCEPTO{"CONCEPTO", 0, 5};  // a CPT code
inline constexpr TextField NOMBRE{"NOMBRE", 5, 61};
inline constexpr TextField VALOR{"VALOR", 66, 256};
inline constexpr FieldDef kFields[] = {CONCEPTO, NOMBRE, VALOR};
inline constexpr RecordLayout kLayout{"VARCPT", 322, kFields, {}};
static_assert(CheckLayout(kLayout));
}  // namespace VARCPT

constexpr std::string_view kEmpOptionalDates[] = {"FECHA_INGRESO"};
constexpr std::string_view kTimKey[] = {"TABLA", "DESDE"};
constexpr std::string_view kTimChecks[] = {"DESDE <= HASTA"};
constexpr std::string_view kVsvKey[] = {"NOMBRE"};
constexpr std::string_view kVarcptKey[] = {"CONCEPTO", "NOMBRE"};

// Indexes for the library's queries: master rows in code order, a grouping's
// employees in trade order, a structure's novelties of one code by date;
// each ends in the stored order (ID), the last sort key of those queries.
constexpr std::string_view kMadjIndexColumns[] = {"CODIGO", "ID"};
constexpr std::string_view kOgrIndexColumns[] = {"AGRUPACION", "DATO",
                                                 "OFICIO", "ID"};
constexpr std::string_view kNvdjIndexColumns[] = {"INDICE", "CODIGO", "FECHA",
                                                  "ID"};
constexpr IndexDef kMadjIndexes[] = {{"MADJ_CODIGO", kMadjIndexColumns}};
constexpr IndexDef kOgrIndexes[] = {{"OGR_AGRUPACION_DATO", kOgrIndexColumns}};
constexpr IndexDef kNvdjIndexes[] = {{"NVDJ_INDICE_CODIGO", kNvdjIndexColumns}};

const TableDef kTables[] = {
    {&CPR::kLayout, {}, {}, {}, false, {}},
    {&CPT::kLayout, {}, {}, {}, false, {}},
    {&EMP::kLayout, {}, kEmpOptionalDates, {}, false, {}},
    {&MADJ::kLayout, {}, {}, {}, true, kMadjIndexes},
    {&OGR::kLayout, {}, {}, {}, true, kOgrIndexes},
    {&NVDJ::kLayout, {}, {}, {}, true, kNvdjIndexes},
    {&TIM::kLayout, kTimKey, {}, kTimChecks, false, {}},
    {&NVN::kLayout, {}, {}, {}, false, {}},
    {&RRU::kLayout, {}, {}, {}, true, {}},
    {&VSV::kLayout, kVsvKey, {}, {}, false, {}},
    {&VARCPT::kLayout, kVarcptKey, {}, {}, false, {}},
};

bool Contains(std::span<const std::string_view> names, std::string_view name) {
  return std::find(names.begin(), names.end(), name) != names.end();
}

// The table's key columns: those it names, else its layout's key.
std::vector<std::string_view> PrimaryKey(const TableDef& table) {
  if (!table.primary_key.empty()) {
    return {table.primary_key.begin(), table.primary_key.end()};
  }
  std::vector<std::string_view> key;
  for (std::uint8_t i : table.layout->key) {
    key.push_back(table.layout->fields[i].column);
  }
  return key;
}

// Characters a text field holds.
std::uint32_t Capacity(const FieldDef& f) {
  return f.kind == FieldKind::kText ? f.size - 1 : f.size;
}

void AppendColumn(const TableDef& table, std::span<const std::string_view> key_columns,
                  const FieldDef& f, Engine engine, std::string& out) {
  const bool sqlite = engine == Engine::kSqlite;
  const std::string c(f.column);
  out += "  " + c + " ";
  switch (f.kind) {
    case FieldKind::kText:
    case FieldKind::kFixedText: {
      const bool key = Contains(key_columns, f.column);
      const std::string cap = std::to_string(Capacity(f));
      if (sqlite) {
        // rtrim() is compared by length: under the column's collation the
        // texts themselves would always be equal.
        out += "TEXT NOT NULL DEFAULT '' COLLATE RTRIM CHECK (typeof(" + c +
               ") = 'text' AND length(" + c + ") <= " + cap;
        if (key) out += " AND length(" + c + ") = length(rtrim(" + c + "))";
        out += ")";
      } else {
        out += TextDomain(Capacity(f), key) + " NOT NULL DEFAULT ''";
      }
      break;
    }
    case FieldKind::kReal:
      if (sqlite) {
        out += "REAL NOT NULL DEFAULT 0 CHECK (typeof(" + c +
               ") IN ('real', 'integer'))";
      } else {
        out += "double precision NOT NULL DEFAULT 0";
      }
      break;
    case FieldKind::kDate: {
      const bool optional = Contains(table.optional_dates, f.column);
      out += sqlite ? "TEXT" : "date";
      if (!optional) out += " NOT NULL";
      // date() with a modifier gives back exactly its argument only for a
      // well-formed date that exists (it moves 2026-02-30 to March); IS
      // lets NULL through to the NOT NULL rule.
      if (sqlite) {
        out += " CHECK (date(" + c + ", '+0 days') IS " + c + " AND " + c +
               " >= '0001-01-01')";
      } else {
        // The dates a record buffer holds: no BC dates, no infinity.
        out += " CHECK (" + c + " BETWEEN '0001-01-01' AND '9999-12-31')";
      }
      break;
    }
  }
}

}  // namespace

std::string TextDomain(std::uint32_t capacity, bool key) {
  return std::string(key ? "ZORVE_KEY_" : "ZORVE_TEXT_") + std::to_string(capacity);
}

std::string CreateTextDomainSql(std::uint32_t capacity, bool key) {
  const std::string cap = std::to_string(capacity);
  std::string out = "CREATE DOMAIN " + TextDomain(capacity, key) +
                    " AS bpchar COLLATE \"C\" CHECK (";
  if (key) {
    // No trailing blanks: the characters are all that char_length counts.
    out += "octet_length(VALUE) = octet_length(rtrim(VALUE)) AND "
           "char_length(VALUE) <= " + cap;
  } else {
    // char_length() of a bpchar leaves out its trailing blanks, and so
    // does its cast to text (which rtrim takes); octet_length() counts
    // every byte. The blanks are the bytes between the two.
    out += "char_length(VALUE) + octet_length(VALUE) - "
           "octet_length(rtrim(VALUE)) <= " + cap;
  }
  return out + ")";
}

std::span<const TableDef> SchemaTables() { return kTables; }

std::string CreateTableSql(const TableDef& table, Engine engine) {
  const bool sqlite = engine == Engine::kSqlite;
  std::string out = "CREATE TABLE " + std::string(table.layout->table) + " (\n";
  bool first = true;
  auto next = [&] {
    if (!first) out += ",\n";
    first = false;
  };
  if (table.line_id) {
    next();
    out += sqlite ? "  ID INTEGER PRIMARY KEY AUTOINCREMENT"
                  : "  ID bigint GENERATED ALWAYS AS IDENTITY PRIMARY KEY";
  }
  const std::vector<std::string_view> key = PrimaryKey(table);
  for (const FieldDef& f : table.layout->fields) {
    next();
    AppendColumn(table, key, f, engine, out);
  }
  if (!key.empty()) {
    next();
    out += "  PRIMARY KEY (";
    for (std::size_t i = 0; i < key.size(); ++i) {
      if (i) out += ", ";
      out += key[i];
    }
    out += ")";
  }
  for (std::string_view check : table.checks) {
    next();
    out += "  CHECK (" + std::string(check) + ")";
  }
  out += "\n)";
  return out;
}

std::string BuildSchemaSql(Engine engine) {
  std::string out;
  if (engine == Engine::kPostgres) {
    // The text domains the tables use, each once, in order of first use.
    std::vector<std::string> made;
    for (const TableDef& t : kTables) {
      const std::vector<std::string_view> key = PrimaryKey(t);
      for (const FieldDef& f : t.layout->fields) {
        if (f.kind != FieldKind::kText && f.kind != FieldKind::kFixedText) continue;
        const bool is_key = Contains(key, f.column);
        const std::string name = TextDomain(Capacity(f), is_key);
        if (std::find(made.begin(), made.end(), name) != made.end()) continue;
        made.push_back(name);
        out += CreateTextDomainSql(Capacity(f), is_key) + ";\n";
      }
    }
  }
  for (const TableDef& t : kTables) out += CreateTableSql(t, engine) + ";\n";
  for (const TableDef& t : kTables) {
    for (const IndexDef& index : t.indexes) {
      out += CreateIndexSql(t, index) + ";\n";
    }
  }
  return out;
}

std::string CreateIndexSql(const TableDef& table, const IndexDef& index) {
  std::string out = "CREATE INDEX " + std::string(index.name) + " ON " +
                    std::string(table.layout->table) + " (";
  for (std::size_t i = 0; i < index.columns.size(); ++i) {
    if (i) out += ", ";
    out += index.columns[i];
  }
  return out + ")";
}

std::string TableExistsSql(Engine engine, std::string_view placeholder) {
  const std::string p(placeholder);
  if (engine == Engine::kSqlite) {
    return "SELECT 1 FROM sqlite_master WHERE type IN ('table', 'view') "
           "AND upper(name) = " + p;
  }
  return "SELECT 1 FROM information_schema.tables "
         "WHERE table_schema = current_schema() AND upper(table_name) = " + p;
}

}  // namespace zorve::host
