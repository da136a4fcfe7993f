/*
 * Turns the schema's table definitions into one list of TableInfo, built on first use and kept
 * until the program ends. The lookups by name and the list of names walk that list, while the
 * ordering and Markdown texts are built afresh from a single entry. Names are held as views, not
 * copies, so the text behind them must outlive the list.
 */
#include "host/io/table_columns.h"

#include <algorithm>

#include "host/schema/schema_builder.h"
#include "host/schema/schema_meanings.h"

namespace zorve::host {

namespace {

// Folds only ASCII letters, whatever the locale; other bytes must match exactly. Comparing sizes
// first keeps std::equal from reading past the end of `b`.
bool SameName(std::string_view a, std::string_view b) {
  auto upper = [](char c) {
    return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
  };
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(),
                    [&](char x, char y) { return upper(x) == upper(y); });
}

// Exact match, case included, unlike SameName.
bool Contains(std::span<const std::string_view> names, std::string_view name) {
  return std::find(names.begin(), names.end(), name) != names.end();
}

TableInfo Describe(const TableDef& def) {
  TableInfo t;
  t.name = def.layout->table;
  // An explicit primary key wins over the layout's, which is given as indexes into its fields. If
  // both are empty, the table has no key.
  if (!def.primary_key.empty()) {
    t.key.assign(def.primary_key.begin(), def.primary_key.end());
  } else {
    for (std::uint8_t i : def.layout->key)
      t.key.push_back(def.layout->fields[i].column);
  }
  auto add = [&](const FieldDef& f) {
    // Looks each column up in `t.key`, so the key must be filled before the first call. A text
    // field's size is one more than its capacity: size 21 gives "text 20".
    t.columns.push_back(ColumnInfo{
        f.column, f.kind, f.kind == FieldKind::kText ? f.size - 1 : f.size,
        Contains(t.key, f.column),
        f.kind == FieldKind::kDate && Contains(def.optional_dates, f.column),
        ColumnMeaning(t.name, f.column)});
  };
  for (const FieldDef& f : def.layout->fields) add(f);
  for (const FieldDef& f : def.host_fields) add(f);
  t.meaning = TableMeaning(t.name);
  t.line_id = def.line_id;
  // Runs write the novelties, the log and the register; the batch
  // lifecycle's verbs its states and settings; corrections their table.
  t.importable = t.name != "NVN" && t.name != "RRU" && t.name != "EJE" &&
                 t.name != "LOTE" && t.name != "AJUSTE" &&
                 t.name != "CORR";
  return t;
}

}  // namespace

const std::vector<TableInfo>& SchemaTableInfos() {
  // Initialized once, even with concurrent first calls, and not changed afterwards, so pointers
  // into it stay valid.
  static const std::vector<TableInfo> tables = [] {
    std::vector<TableInfo> v;
    for (const TableDef& def : SchemaTables()) v.push_back(Describe(def));
    return v;
  }();
  return tables;
}

std::string ColumnInfo::KindName() const {
  switch (kind) {
    case FieldKind::kText:
      return "text " + std::to_string(capacity);
    case FieldKind::kFixedText:
      return "fixed text " + std::to_string(capacity);
    case FieldKind::kReal:
      return "real";
    case FieldKind::kDate:
      return "date";
  }
  return {};
}

std::string ColumnsMarkdown(const TableInfo& table) {
  std::string out = "| Column | Kind | Meaning |\n|---|---|---|\n";
  for (const ColumnInfo& c : table.columns) {
    out += "| " + std::string(c.name) + " | " + c.KindName();
    if (c.key) out += ", key";
    if (c.nullable) out += ", may be NULL";
    out += " | " + std::string(c.meaning) + " |\n";
  }
  return out;
}

// The result points into `columns`. The importer compares these addresses to spot a column named
// twice, so both must come from the same TableInfo.
const ColumnInfo* TableInfo::Find(std::string_view column) const {
  for (const ColumnInfo& c : columns) {
    if (SameName(c.name, column)) return &c;
  }
  return nullptr;
}

std::string TableInfo::OrderBy() const {
  std::string out = " ORDER BY ";
  // The ID takes precedence even when the table has a key.
  if (line_id) return out + "ID";
  bool first = true;
  auto add = [&](std::string_view c) {
    if (!first) out += ", ";
    first = false;
    out += c;
  };
  if (!key.empty()) {
    for (std::string_view c : key) add(c);
  } else {
    for (const ColumnInfo& c : columns) add(c.name);
  }
  return out;
}

const TableInfo* FindTable(std::string_view name) {
  for (const TableInfo& t : SchemaTableInfos()) {
    if (SameName(t.name, name)) return &t;
  }
  return nullptr;
}

std::string TableNames(bool importable_only) {
  std::string out;
  for (const TableInfo& t : SchemaTableInfos()) {
    if (importable_only && !t.importable) continue;
    if (!out.empty()) out += ", ";
    out += t.name;
  }
  return out;
}

}  // namespace zorve::host
