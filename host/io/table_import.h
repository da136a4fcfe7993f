// Loading CSV into one input table, all or nothing.
//
// The first record names the columns (any case, blanks around a name
// ignored); every other record is one row. A column the header leaves out
// takes its default (empty text, 0, NULL for an optional date); a key column
// or a date that must be given cannot be left out. Blank lines are skipped.
// Each cell is checked against its column (cell_value.h) and each row's key
// against the rows before it; rows that pass are written through prepared
// statements with bound parameters, and the database's own rules (keys,
// CHECKs) catch the rest. Everything happens in one transaction, which is
// committed only when no row was refused.
//
// Modes:
//   insert   every row is added; a key the table already holds is refused.
//   upsert   (tables with a key) a row whose key the table holds updates the
//            columns the header names, the others keep their values; a row
//            that already holds those values is left unchanged; any other
//            row is added.
//   replace  the table is emptied first, then every row is added.
//
// Before it commits, the import checks what it did against the rest of the
// database (import_guard.h): rows it leaves pointing at nothing, codes that
// lost their leading zeros. Either holds it back (rolled back, `held_back`)
// unless `force`. A dry run does all of it and rolls back.
//
// The report says, per column the file names, how many rows of those the
// table held change value and the first changes (column_changes.h): the
// rows an upsert updates, and in a replace the rows whose key the table
// held before.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "host/db/connection.h"
#include "host/io/column_changes.h"
#include "host/io/import_guard.h"
#include "host/io/table_columns.h"

namespace zorve::host {

enum class ImportMode { kInsert, kUpsert, kReplace };

// "insert", "upsert", "replace".
std::string_view ImportModeName(ImportMode mode);

struct ImportOptions {
  ImportMode mode = ImportMode::kInsert;
  // Field delimiter (csv::kDelimiters); 0: detected from the header line.
  char delimiter = 0;
  bool decimal_comma = false;  // reals written "12,5"
  // At most this many problems are listed; the rest are only counted.
  std::size_t max_errors = 50;
  bool dry_run = false;  // do everything, then roll back
  bool force = false;    // commit whatever the checks find
};

struct ImportReport {
  // What the import did (or would do: a dry run, an import held back);
  // kept only when `errors_total` is 0 and `failure` is empty (all 0
  // otherwise).
  std::int64_t inserted = 0;
  std::int64_t updated = 0;
  std::int64_t unchanged = 0;  // upsert: rows the table already held as given
  std::int64_t deleted = 0;    // replace: rows the table held before
  // The delimiter the file was read with, and whether it was detected.
  char delimiter = ',';
  bool delimiter_detected = false;
  // The first problems in line order, each naming its line ("line 7,
  // column FECHA: '2026-13-01' is not a date YYYY-MM-DD"), and how many
  // there were in all.
  std::vector<std::string> errors;
  std::int64_t errors_total = 0;
  // Rows among them that the database itself refused (a CHECK, a key
  // another session added meanwhile).
  std::int64_t refused = 0;
  // The transaction could not begin or commit, or the INSERT could not be
  // prepared: nothing was imported.
  std::string failure;
  // The transaction was lost (connection.h) or the import interrupted: the
  // import stopped there and nothing was imported.
  std::optional<TransactionLoss> loss;

  // Rows of an insert whose key the table already holds (together one
  // problem in `errors`, naming the first of their keys), and those keys
  // ("CODIGO 'E1'").
  std::int64_t key_conflicts = 0;
  std::vector<std::string> conflict_keys;

  // Per column of the file, the values it changes in rows the table held.
  std::vector<ColumnChange> changes;
  // What the checks found; with `held_back` the import was rolled back for
  // it (no `force`), its counts kept to show what it would have done.
  std::vector<ImportFinding> findings;
  bool held_back = false;
  // A dry run: rolled back, its counts kept to show what it would do.
  bool dry_run = false;

  bool ok() const { return errors_total == 0 && failure.empty() && !loss; }
};

// Imports `csv` (UTF-8) into `table`, which must be importable (and have a
// key for an upsert).
ImportReport ImportCsv(Connection& db, const TableInfo& table,
                       std::string_view csv, const ImportOptions& options = {});

}  // namespace zorve::host
