/*
 * Turns one list of table definitions into the SQL that creates the schema for each engine, and
 * into the column and row rules the host uses for the same tables. kTables joins each record
 * layout with what the layout does not say: keys, order rules, indexes, a line ID and the host's
 * own columns. TableColumns() resolves these into plain columns, from which both CreateTableSql()
 * and TableRules() work, so a change to a definition reaches both.
 */
#include "host/schema/schema_builder.h"

#include <algorithm>
#include <iterator>
#include <vector>

#include "contracts/records.h"
#include "host/schema/batch_state_schema.h"
#include "host/schema/correction_schema.h"
#include "host/schema/run_register_schema.h"

namespace zorve::host {

namespace {

// System settings and concept variables: tables of the service library, with
// no record buffer of their own. Offsets only keep the layouts well formed.
namespace VSV {
// The size of a text field is one more than the characters it takes: NOMBRE, of size 61, becomes a
// column of 60. Each offset is the sum of the sizes before it, so changing one size moves all that
// follow and the layout's total.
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
// Stands in place of the layout's own key, see PrimaryKey().
constexpr std::string_view kTimKey[] = {"TABLA", "DESDE"};
constexpr OrderRule kTimOrders[] = {{"DESDE", "HASTA"}};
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
// The log of one run, and the runs of one batch.
constexpr std::string_view kRruIndexColumns[] = {"EJECUCION"};
constexpr IndexDef kRruIndexes[] = {{"RRU_EJECUCION", kRruIndexColumns}};
constexpr std::string_view kEjeIndexColumns[] = {"TIPO_NOM", "CLASE_NOM", "ANO",
                                                 "MES", "PRD", "ENVIO"};
constexpr IndexDef kEjeIndexes[] = {{"EJE_PERIODO", kEjeIndexColumns}};
// The corrections of one batch.
constexpr std::string_view kCorreccionIndexColumns[] = {
    "TIPO_NOM", "CLASE_NOM", "CORR_ANO", "CORR_MES", "CORR_PRD", "CORR_ENVIO"};
constexpr IndexDef kCorreccionIndexes[] = {
    {"CORR_CORREGIDO", kCorreccionIndexColumns}};

// Tables, and on PostgreSQL their text domains, are created in this order, and indexes after them
// in the same order. Entries are found by the address of their layout, so each layout appears
// once. The first entry is also the fallback of the lookups below.
const TableDef kTables[] = {
    {&CPR::kLayout, {}, {}, {}, false, {}},
    {&CPT::kLayout, {}, {}, {}, false, {}},
    {&EMP::kLayout, {}, kEmpOptionalDates, {}, false, {}},
    {&MADJ::kLayout, {}, {}, {}, true, kMadjIndexes},
    {&OGR::kLayout, {}, {}, {}, true, kOgrIndexes},
    {&NVDJ::kLayout, {}, {}, {}, true, kNvdjIndexes},
    {&TIM::kLayout, kTimKey, {}, kTimOrders, false, {}},
    {&NVN::kLayout, {}, {}, {}, false, {}, true},
    {&RRU::kLayout, {}, {}, {}, true, kRruIndexes, false, RRU_HOST::kFields},
    {&VSV::kLayout, kVsvKey, {}, {}, false, {}},
    {&VARCPT::kLayout, kVarcptKey, {}, {}, false, {}},
    {&EJE::kLayout, {}, {}, {}, true, kEjeIndexes, false, {}, true},
    {&LOTE::kLayout, {}, {}, {}, false, {}},
    {&AJUSTE::kLayout, {}, {}, {}, false, {}},
    {&CORR::kLayout, {}, {}, {}, false, kCorreccionIndexes},
};

const TableDef& TableOf(const RecordLayout& layout) {
  for (const TableDef& t : kTables) {
    if (t.layout == &layout) return t;
  }
  return kTables[0];  // every layout named below is in kTables
}

bool Contains(std::span<const std::string_view> names, std::string_view name) {
  return std::find(names.begin(), names.end(), name) != names.end();
}

// The table's key columns: those it names, else its layout's key.
std::vector<std::string_view> PrimaryKey(const TableDef& table) {
  // A named key replaces the layout's and is not added to it: TIM gets TABLA and DESDE. CORR names
  // none, so its layout's positions 0 to 6 give TIPO_NOM to EJECUCION. EJE has neither and gets an
  // empty key, which leaves ID as its primary key.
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
  // A kText field keeps one place of its size back, so size 5 holds 4 characters; other kinds use
  // the full size.
  return f.kind == FieldKind::kText ? f.size - 1 : f.size;
}

ColumnType TypeOf(FieldKind kind) {
  switch (kind) {
    case FieldKind::kText:
    case FieldKind::kFixedText:
      return ColumnType::kText;
    case FieldKind::kReal:
      return ColumnType::kReal;
    case FieldKind::kDate:
      return ColumnType::kDate;
  }
  return ColumnType::kText;
}

}  // namespace

std::span<const TableDef> SchemaTables() { return kTables; }

const TableDef& SchemaTable(TableId id) {
  const RecordLayout& layout = LayoutOf(id);
  for (const TableDef& t : kTables) {
    if (t.layout == &layout) return t;
  }
  return kTables[0];  // every TableId has its table (checked in tests)
}

std::vector<ColumnDef> TableColumns(const TableDef& table) {
  const std::vector<std::string_view> key = PrimaryKey(table);
  std::vector<ColumnDef> columns;
  // Capacity matters only for text and is 0 for numbers and dates. A date is marked optional only
  // if the table lists it, as EMP does FECHA_INGRESO.
  auto add = [&](const FieldDef& f) {
    columns.push_back({f.column, TypeOf(f.kind),
                       f.kind == FieldKind::kText || f.kind == FieldKind::kFixedText
                           ? Capacity(f)
                           : 0,
                       Contains(key, f.column),
                       f.kind == FieldKind::kDate &&
                           Contains(table.optional_dates, f.column)});
  };
  for (const FieldDef& f : table.layout->fields) add(f);
  // Host columns follow the record's own, so RRU ends in EJECUCION and EMPLEADO. Their offsets
  // start again at 0, which does no harm: only name, kind and size are used here.
  for (const FieldDef& f : table.host_fields) add(f);
  return columns;
}

// Uses the same columns and order rules as CreateTableSql(), so the rules for a row and the
// table's constraints come from one definition.
RowRules TableRules(const TableDef& table, Engine engine) {
  return RowRules(table.layout->table, TableColumns(table),
                  {table.orders.begin(), table.orders.end()}, engine);
}

const TableDef& RunRegisterTable() { return TableOf(EJE::kLayout); }
const TableDef& BatchStateTable() { return TableOf(LOTE::kLayout); }
const TableDef& SettingsTable() { return TableOf(AJUSTE::kLayout); }
const TableDef& CorrectionTable() { return TableOf(CORR::kLayout); }

std::string CreateTableSql(const TableDef& table, Engine engine) {
  // The two engines' dialects, told apart below: a new engine writes its
  // own in each place.
  bool sqlite = false;
  switch (engine) {
    case Engine::kSqlite:
      sqlite = true;
      break;
    case Engine::kPostgres:
      break;
  }
  std::string out = "CREATE TABLE " + std::string(table.layout->table) + " (\n";
  bool first = true;
  auto next = [&] {
    if (!first) out += ",\n";
    first = false;
  };
  if (table.line_id) {
    next();
    // With `id_by_host` the insert must supply the number, as suits an EJE entry, whose seal
    // covers its ID before the row exists. Otherwise the database assigns it: AUTOINCREMENT does
    // not reuse the numbers of deleted rows, and GENERATED ALWAYS rejects an ID given by a plain
    // insert.
    if (table.id_by_host) {
      out += sqlite ? "  ID INTEGER PRIMARY KEY" : "  ID bigint PRIMARY KEY";
    } else {
      out += sqlite ? "  ID INTEGER PRIMARY KEY AUTOINCREMENT"
                    : "  ID bigint GENERATED ALWAYS AS IDENTITY PRIMARY KEY";
    }
  }
  for (const ColumnDef& c : TableColumns(table)) {
    next();
    out += "  " + std::string(c.name) + " " + ColumnSql(c, engine);
  }
  const std::vector<std::string_view> key = PrimaryKey(table);
  // A table takes only one primary key, so a definition with `line_id` must have no key columns of
  // its own; the ID line above already declares one.
  if (!key.empty()) {
    next();
    out += "  PRIMARY KEY (";
    for (std::size_t i = 0; i < key.size(); ++i) {
      if (i) out += ", ";
      out += key[i];
    }
    out += ")";
  }
  for (const OrderRule& order : table.orders) {
    next();
    out += "  CHECK (" + OrderSql(order) + ")";
  }
  out += "\n)";
  // STRICT makes SQLite hold each column to its declared type. SQLite accepts WITHOUT ROWID only
  // with a declared primary key and without AUTOINCREMENT, so that flag belongs on tables with key
  // columns and no line ID. PostgreSQL has neither option.
  if (sqlite) out += table.without_rowid ? " STRICT, WITHOUT ROWID" : " STRICT";
  return out;
}

// The order matters: a PostgreSQL table can name a domain only once it exists, and an index needs
// its table. SQLite has no domains, so its script starts with the tables.
std::string BuildSchemaSql(Engine engine) {
  std::string out;
  switch (engine) {
    case Engine::kSqlite:
      break;
    case Engine::kPostgres: {
      // The text domains the tables use, each once, in order of first use.
      std::vector<std::string> made;
      for (const TableDef& t : kTables) {
        for (const ColumnDef& c : TableColumns(t)) {
          if (c.type != ColumnType::kText) continue;
          const std::string name = TextDomain(c.capacity, c.key);
          // Columns with the same capacity and key flag share a domain, as TIPO_NOM and CLASE_NOM
          // do in CORR; creating it a second time would fail the script.
          if (std::find(made.begin(), made.end(), name) != made.end()) continue;
          made.push_back(name);
          out += CreateTextDomainSql(c.capacity, c.key) + ";\n";
        }
      }
      break;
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

// The name is compared in upper case because PostgreSQL folds unquoted names to lower case: EJE is
// stored there as eje. The caller must therefore bind the name in upper case. Views count as well,
// since a view of that name would also make CREATE TABLE fail.
std::string TableExistsSql(Engine engine, std::string_view placeholder) {
  const std::string p(placeholder);
  switch (engine) {
    case Engine::kSqlite:
      return "SELECT 1 FROM sqlite_master WHERE type IN ('table', 'view') "
             "AND upper(name) = " + p;
    case Engine::kPostgres:
      break;
  }
  // Only the current schema is searched, the one where an unqualified CREATE TABLE puts its table.
  return "SELECT 1 FROM information_schema.tables "
         "WHERE table_schema = current_schema() AND upper(table_name) = " + p;
}

}  // namespace zorve::host
