// Schema text built from the record layouts, so that each column is written
// down once (records.h) for both engines.
//
// Every layout field becomes a column of its name, with the rules of
// column_rules.h:
//   text   NOT NULL DEFAULT '', at most the field's capacity in characters
//          (size-1; a fixed text its size), so cutting a stored value into
//          the buffer never loses a character; key texts hold no trailing
//          blanks. Values are stored as given, blanks included, and every
//          comparison the database makes ignores trailing blanks, otherwise
//          in code-point order: SQLite TEXT COLLATE RTRIM, PostgreSQL a
//          domain over bpchar (no length, so never padded) COLLATE "C".
//   real   NOT NULL DEFAULT 0, numbers only.
//   date   an existing calendar date (ISO 'YYYY-MM-DD' on SQLite), NOT NULL
//          unless the table lists it as optional (NULL = the empty date).
// SQLite tables are STRICT (SQLite keeps each column's type); it has no
// length or date types, so there those rules are CHECKs, as is the rule
// that a text holds no NUL.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "contracts/field.h"
#include "contracts/records.h"
#include "host/db/connection.h"
#include "host/schema/column_rules.h"

namespace zorve::host {

struct IndexDef {
  std::string_view name;
  std::span<const std::string_view> columns;
};

// One table of the schema: its layout plus what the layout does not say.
struct TableDef {
  const RecordLayout* layout;
  // Key columns in order; empty: the layout's key (if any).
  std::span<const std::string_view> primary_key;
  std::span<const std::string_view> optional_dates;  // date columns that may be NULL
  std::span<const OrderRule> orders;  // table CHECKs: one column not above another
  // Leading ID column numbering rows in the order they are stored: the run
  // log's order, and the last sort key of the library's queries.
  bool line_id = false;
  std::span<const IndexDef> indexes;
  // SQLite: the rows kept in their key's B-tree alone (no rowid), for
  // tables written and read in key order.
  bool without_rowid = false;
  // Columns the host keeps beside the record buffer's (after them, with the
  // same rules); the library never sees them.
  std::span<const FieldDef> host_fields = {};
  // With line_id: the ID is given by the host (the next number, under a
  // lock), not by the engine, so that a rolled-back transaction leaves no
  // gap in the numbers.
  bool id_by_host = false;
};

// The register of runs (EJE) and the run log's host columns, for the code
// that writes and reads them.
const TableDef& RunRegisterTable();

// The states of batches (LOTE) and the lifecycle's settings (AJUSTE).
const TableDef& BatchStateTable();
const TableDef& SettingsTable();

// The table of corrections (CORR): which batch each batch of
// corrections corrects.
const TableDef& CorrectionTable();

// Every table of the schema, in creation order.
std::span<const TableDef> SchemaTables();

// The schema's table of a data-layer table.
const TableDef& SchemaTable(TableId id);

// The table's columns as the schema defines them, in layout order, then
// the host's columns (a leading ID column is not among them).
std::vector<ColumnDef> TableColumns(const TableDef& table);

// The rules of the table's columns on `engine`, for checking rows in the
// host (column_rules.h): rows are given in the order of TableColumns.
RowRules TableRules(const TableDef& table, Engine engine);

// CREATE TABLE statement of one table (no trailing semicolon).
std::string CreateTableSql(const TableDef& table, Engine engine);

// CREATE INDEX statement of one index of `table` (no trailing semicolon).
std::string CreateIndexSql(const TableDef& table, const IndexDef& index);

// The whole schema: every table, then every index, each statement ended by
// ";\n".
std::string BuildSchemaSql(Engine engine);

// A query with one parameter, a table name in upper case, that returns a
// row when the database holds a table of that name (any case).
std::string TableExistsSql(Engine engine, std::string_view placeholder);

}  // namespace zorve::host
