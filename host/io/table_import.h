// Loading CSV into one input table, all or nothing.
//
// The first record names the columns (any case, blanks around a name
// ignored); every other record is one row. A column the header leaves out
// takes its default (empty text, 0, NULL for an optional date); a key column
// or a date that must be given cannot be left out. Blank lines are skipped.
// Each cell is checked against its column (cell_value.h) and each row's key
// against the rows before it; rows that pass are added through one prepared
// INSERT with bound parameters, and the database's own rules (keys, CHECKs)
// catch the rest. Everything happens in one transaction, which is committed
// only when no row was refused.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "host/db/connection.h"
#include "host/io/table_columns.h"

namespace zorve::host {

struct ImportReport {
  // Rows added; kept only when `errors_total` is 0 and `failure` is empty.
  std::int64_t rows = 0;
  // The first problems in line order, each naming its line ("line 7,
  // column FECHA: '2026-13-01' is not a date YYYY-MM-DD"), and how many
  // there were in all.
  std::vector<std::string> errors;
  std::int64_t errors_total = 0;
  // The transaction could not begin or commit, or the INSERT could not be
  // prepared: nothing was imported.
  std::string failure;
  // The transaction was lost (connection.h) or the import interrupted: the
  // import stopped there and nothing was imported.
  std::optional<TransactionLoss> loss;

  bool ok() const { return errors_total == 0 && failure.empty() && !loss; }
};

// Imports `csv` (UTF-8) into `table`, which must be importable. At most
// `max_errors` problems are listed; the rest are only counted.
ImportReport ImportCsv(Connection& db, const TableInfo& table,
                       std::string_view csv, std::size_t max_errors = 50);

}  // namespace zorve::host
