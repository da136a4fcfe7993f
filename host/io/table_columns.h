// The schema's tables as import and export see them: each column's kind,
// capacity and part in the key, and the order rows are exported in. Built
// from the same table list that creates the schema (schema_builder.h), so
// table and column names only ever come from there.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "contracts/field.h"

namespace zorve::host {

struct ColumnInfo {
  std::string_view name;   // upper case, as in the schema
  FieldKind kind;
  std::uint32_t capacity;  // characters a text column holds
  bool key;                // part of the primary key
  bool nullable;           // may hold NULL (an optional date)
  std::string_view meaning;  // what it holds (schema_meanings.h)

  // "text 20", "fixed text 1500", "real", "date".
  std::string KindName() const;
};

struct TableInfo {
  std::string_view name;
  std::vector<ColumnInfo> columns;  // in the record layout's order, then the host's
  std::vector<std::string_view> key;  // primary key columns; empty: none
  bool line_id;     // rows numbered in stored order by an ID column
  bool importable;  // an input table (not NVN, RRU or EJE, which runs write)
  std::string_view meaning;

  // The column named `name` (any case), or null.
  const ColumnInfo* Find(std::string_view name) const;
  // " ORDER BY ..." giving the export order: the key, the ID of a numbered
  // table, else every column in layout order (the same order on every
  // engine, since texts compare by code point).
  std::string OrderBy() const;
};

// The table named `name` (any case), or null.
const TableInfo* FindTable(std::string_view name);

// The tables' names, separated by ", " (only the importable ones when
// `importable_only`).
std::string TableNames(bool importable_only);

// Every table of the schema, in creation order.
const std::vector<TableInfo>& SchemaTableInfos();

// The table's columns as the Markdown table docs/schema.md shows: one row
// per column with its kind ("text 20, key", "date, may be NULL") and
// meaning, each line ended by "\n".
std::string ColumnsMarkdown(const TableInfo& table);

}  // namespace zorve::host
