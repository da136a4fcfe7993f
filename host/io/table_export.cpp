#include "host/io/table_export.h"

#include <memory>
#include <vector>

#include "host/data/text_codec.h"
#include "host/io/cell_value.h"
#include "host/io/csv.h"

namespace zorve::host {

bool ExportCsv(Connection& db, const TableInfo& table, const ExportFilter& filter,
               const CsvSink& sink, std::int64_t& rows, ErrorState& err,
               const CsvFormat& format) {
  rows = 0;
  std::string sql = "SELECT ";
  std::vector<std::string> fields;
  // The tables that runs write are exported with their numbers: the log's
  // lines and the register's runs name each other by them.
  if (table.line_id && !table.importable) {
    sql += "ID";
    fields.emplace_back("ID");
  }
  for (const ColumnInfo& c : table.columns) {
    if (!fields.empty()) sql += ", ";
    sql += c.name;
    fields.emplace_back(c.name);
  }
  sql += " FROM " + std::string(table.name);
  if (!filter.where.empty()) sql += " WHERE " + filter.where;
  sql += table.OrderBy();

  std::unique_ptr<Statement> stmt = db.Prepare(sql, err);
  if (!stmt || !stmt->Run(filter.params, err)) return false;

  // Pieces of about 64 KiB, so that a large table streams.
  constexpr std::size_t kPiece = 1 << 16;
  std::string out;
  const std::string_view line_end = format.crlf ? "\r\n" : "\n";
  if (format.bom) out.append(csv::kByteOrderMark);
  csv::AppendRecord(out, fields, format.delimiter, line_end);
  err = ErrorState{};
  while (stmt->Step(err)) {
    for (std::size_t i = 0; i < fields.size(); ++i) {
      const Value v = stmt->Column(static_cast<int>(i));
      // Text that is not UTF-8 would not read back as it is stored.
      if (const auto* text = std::get_if<std::string>(&v); text && !IsUtf8(*text)) {
        err.text = "row " + std::to_string(rows + 1) + " (line " +
                   std::to_string(rows + 2) + " of the CSV), column " +
                   std::string(table.columns[i].name) +
                   ": the text is not valid UTF-8";
        err.code = 1;
        return false;
      }
      fields[i] = FormatCell(v, format.decimal_comma);
    }
    csv::AppendRecord(out, fields, format.delimiter, line_end);
    ++rows;
    if (out.size() >= kPiece) {
      if (!sink(out)) return false;
      out.clear();
    }
  }
  if (!err.ok()) return false;
  return sink(out);
}

}  // namespace zorve::host
