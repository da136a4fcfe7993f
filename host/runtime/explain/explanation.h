// Explanation: one employee's records of one batch, derived from what a
// dry run of the generation served the library and what the library wrote
// for that employee (EmployeeWatch), never computed a second time.
//
// Each production row the run returned is a line: inside the window when
// the library looked its quantity up (a row it did not look up was outside
// the window), with the amount-table row the lookup found, and paid when a
// record the library wrote matches it (same date and quantity, and for a
// composite concept the value its factor gives). What the lines cannot see
// (which of two codes' entries of one date the library kept) is told by the
// record written for that date.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "host/db/connection.h"
#include "host/runtime/batch/batch.h"
#include "host/runtime/batch/batch_difference.h"
#include "host/runtime/explain/employee_watch.h"

namespace zorve::host {

enum class ExplainStatus {
  kPaid,         // the employee has records in the batch (now, or in place)
  kNotInEmp,     // EMP holds no employee of that code
  kNotSelected,  // no master row selected the employee
  kNothingPaid,  // selected, but no record now nor in place
};

// One grouping row that named the employee.
struct SelectionStep {
  std::string master, concept_code, grouping, data, trade;
  bool selected = false;  // the row that selected the employee
  std::string outcome;    // in plain words
};

struct ExplainedLine {
  std::string code;  // the novelty code of the row's query
  int source = 0;    // 0 simple concept, 1 and 2 a composite's first and second code
  std::string date;
  double quantity = 0;  // as read
  bool in_window = false;
  std::optional<WatchedLookup> lookup;
  bool paid = false;
  double number = 0, value = 0;  // the record, when paid (or refused)
  std::string refusal;           // the database refused the record: why
  std::string note;              // why it was not paid, or what a merge kept
};

struct DateDifference {
  std::string concept_code, date;
  Tally in_place, now;
};

struct Explanation {
  ExplainStatus status = ExplainStatus::kNotSelected;
  std::string employee, name;  // UTF-8
  std::string answer;          // one plain sentence
  std::vector<SelectionStep> selection;
  // Master rows whose concept is not in CPT: their groupings were not read.
  std::vector<std::string> unread_masters;

  // The concept the employee was selected for.
  std::string concept_code, concept_description, master, grouping, data;
  bool composite = false;
  // The settings as the run used them, label and value, in order.
  std::vector<std::pair<std::string, std::string>> settings;
  // The concept variables as the run asked for them, and the structure
  // index, as the service library answered.
  std::vector<std::pair<std::string, std::string>> variables;
  std::string index;
  std::string period_start, period_end, start_date, window_from, window_to;
  std::vector<ExplainedLine> lines;
  std::vector<std::string> problems, trace;  // the employee's log lines

  std::vector<WatchedRecord> records;  // written by the run now
  Tally now;
  double lines_value = 0;  // the paid lines' values, added up
  bool batch_in_place = false;  // the batch held records before the run
  std::vector<WatchedRecord> in_place;  // the employee's, before the run
  Tally before;
  std::vector<DateDifference> differences;  // per concept and date
};

// The employee's EMP row, or none (`found` false).
bool ReadEmployee(Connection& db, const std::string& code, bool& found, WatchedEmployee& employee,
                  ErrorState& err);

// The employee's records of the batch, in number order.
bool ReadEmployeeRecords(Connection& db, const BatchKey& batch, const std::string& code,
                         std::vector<WatchedRecord>& records, ErrorState& err);

// The explanation of what `watch` saw. `employee` is the EMP row read
// before the run (none: not in EMP); `in_place` the employee's records of
// the batch before it, `batch_in_place` whether the batch held any.
Explanation Explain(const EmployeeWatch& watch, const BatchKey& batch, const std::string& code,
                    const std::optional<WatchedEmployee>& employee,
                    const std::vector<WatchedRecord>& in_place, bool batch_in_place);

}  // namespace zorve::host
