// Schema text built from the record layouts, so that each column is written
// down once (records.h) for both engines.
//
// Every layout field becomes a column of its name:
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
// SQLite has no length or date types, so there these rules are CHECKs.
#pragma once

#include <span>
#include <string>
#include <string_view>

#include "contracts/field.h"
#include "host/db/connection.h"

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
  std::span<const std::string_view> checks;  // table CHECKs, SQL both engines read
  // Leading ID column numbering rows in the order they are stored: the run
  // log's order, and the last sort key of the library's queries.
  bool line_id = false;
  std::span<const IndexDef> indexes;
};

// Every table of the schema, in creation order.
std::span<const TableDef> SchemaTables();

// PostgreSQL: the domain of a text column of `capacity` characters
// ("ZORVE_TEXT_20"; a key column's, "ZORVE_KEY_20", also refuses trailing
// blanks), and the statement that creates it. Its CHECK sits in the
// domain, whose constraints the server keeps parsed, rather than on each
// column, whose CHECKs it would read again for every statement that adds a
// row.
std::string TextDomain(std::uint32_t capacity, bool key);
std::string CreateTextDomainSql(std::uint32_t capacity, bool key);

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
