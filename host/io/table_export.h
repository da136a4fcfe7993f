// Writing one table as CSV: a header row naming its columns (upper case, as
// in the schema), then one record per row in the table's export order
// (TableInfo::OrderBy), each value as FormatCell writes it. The run log is
// written as its lines (LINEA) in the order they were logged.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>

#include "host/db/connection.h"
#include "host/io/table_columns.h"

namespace zorve::host {

// Receives the CSV text in pieces; false stops the export (a write error).
using CsvSink = std::function<bool(std::string_view)>;

struct ExportFilter {
  // An SQL condition on the table's columns, built by the caller from known
  // column names and placeholders only; empty: every row.
  std::string where;
  std::span<const Value> params;
};

// How the CSV is written: its field delimiter, whether reals are written
// with a decimal comma ("12,5"), whether the text begins with the UTF-8
// byte-order mark, and whether lines end with CRLF rather than LF.
struct CsvFormat {
  char delimiter = ',';
  bool decimal_comma = false;
  bool bom = false;
  bool crlf = false;
};

// False on a database error (`err` set), at a text that is not valid UTF-8
// (`err` names its row, counted from 1 in export order, and column), or
// when `sink` refuses a piece (`err` left empty). `rows` counts the rows written.
bool ExportCsv(Connection& db, const TableInfo& table, const ExportFilter& filter,
               const CsvSink& sink, std::int64_t& rows, ErrorState& err,
               const CsvFormat& format = {});

}  // namespace zorve::host
