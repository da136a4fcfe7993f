// What an import must not do to the rows that select people, worked out in
// SQL inside the import's transaction: once before its rows go in and once
// after, so that the checks see whatever else the database holds (the other
// tables, rows other programs wrote) and only what the import itself
// changes counts against it.
//
//   Rows pointing at nothing: an employee (EMP) whose payroll type and
//     class no period (CPR) holds, a grouping row (OGR) naming no employee,
//     a production row (NVDJ) whose code no concept's variable names
//     (VARCPT Dtj:CodigoNVDJ, Dtj:CodigoNVDJ1, Dtj:CodigoNVDJ2). Checked
//     when the import is into either table of the pair; only rows the
//     import added to them count (an employee that pointed at nothing
//     before is not its doing), and only while the table pointed at holds
//     something (at first, tables may be loaded in any order).
//   Leading zeros stripped: a text column of the imported table that held
//     a code of digits with leading zeros ("01") and holds more rows of the
//     same number without them ("1") after the import: what a spreadsheet
//     does to a code it takes for a number.
//
// Every statement is built from the schema's own names; values go in as
// bound parameters.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "host/db/connection.h"
#include "host/io/table_columns.h"

namespace zorve::host {

// One thing the import would do that it must not, as one line for people
// ("TIPO_NOM: 38 rows, '01' → '1' (leading zeros dropped)").
struct ImportFinding {
  std::string text;
  bool leading_zeros = false;  // codes that lost their leading zeros
};

class ImportGuard {
 public:
  ImportGuard(Connection& db, const TableInfo& table);
  ~ImportGuard();
  ImportGuard(const ImportGuard&) = delete;
  ImportGuard& operator=(const ImportGuard&) = delete;

  // Inside the import's transaction, before any of its rows go in (on
  // PostgreSQL it first locks the imported table against other writers and
  // the tables the checks read against changes, until the transaction
  // ends). False on a database error (`err` set).
  bool Before(ErrorState& err);
  // After its rows are in, before commit: appends what the import would
  // do that it must not. False on a database error (`err` set).
  bool After(std::vector<ImportFinding>& findings, ErrorState& err);

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace zorve::host
