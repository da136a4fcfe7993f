// Explanation: one employee's records of one batch, derived from what a
// dry run of the generation served the library and what the library wrote
// for that employee (EmployeeWatch), never computed a second time.
//
// Each production row the run returned is a line: inside the window when
// the library looked its quantity up (a row it did not look up was outside
// the window), with the amount-table row the lookup found. The dated
// entries the library made of the lines are followed as it makes them:
// one per row inside the window, in date order (rows of one date in the
// order read); for a composite concept each second-code row then meets the
// first entry of its date (or makes one when the date has none) and
// replaces its factor and quantity only when its own factor is greater and
// distinct. Entry by entry, in that order, the library writes a record for
// each whose scaled value is above 0, so the run's records are given to the
// entries in the order it attempted them; each line then says what became
// of it: paid, refused by the database, no factor, a factor or percentage
// that pays nothing, replaced or not kept by the merge, outside the window.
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

// What became of one production row.
enum class LineOutcome {
  kPaid,          // its entry's record was written
  kRefused,       // its entry's record was refused by the database
  kOutside,       // dated outside the employee's window: not looked up
  kNoFactor,      // the amount table has no row for its quantity: factor 0
  kFactorNothing, // its factor is 0 or below
  kPercentage,    // the percentage makes its value 0 or below
  kReplaced,      // a later second-code row of its date replaced it
  kNotKept,       // a second-code row whose factor was not greater
  kUnmatched,     // no record the run wrote follows from it (see problems)
};

struct ExplainedLine {
  std::string code;  // the novelty code of the row's query, as the run used it
  int source = 0;    // 0 simple concept, 1 and 2 a composite's first and second code
  std::string date;
  double quantity = 0;  // as read
  bool in_window = false;
  std::optional<WatchedLookup> lookup;
  LineOutcome outcome = LineOutcome::kOutside;
  bool paid = false;             // outcome kPaid
  double number = 0, value = 0;  // the record, when paid (or refused)
  std::string refusal;           // the database refused the record: why
  std::string note;              // what became of it, in plain words
};

// A setting or variable as the run used it: `value` is what the library
// kept (a text field cuts it), `defined` the whole text when it is longer.
struct UsedSetting {
  std::string label, value, defined;
};

// The rows dated outside the window, folded into one line.
struct OutsideRows {
  std::size_t count = 0;
  std::string first, last;       // their earliest and latest dates
  std::vector<std::string> dates;  // every distinct date, in order
};

struct DateDifference {
  std::string concept_code, date;
  Tally in_place, now;
};

// Where the record numbers of an explanation come from.
enum class RecordNumbers {
  kRun,          // the whole dry run numbered every employee's records
  kBatchInPlace, // focused: from the employee's records in place
  kUnknown,      // focused, and the batch in place cannot tell them
};

struct Explanation {
  ExplainStatus status = ExplainStatus::kNotSelected;
  // How the run was made: empty when focused on the employee, else why it
  // was the whole dry run.
  std::string whole_run_why;
  RecordNumbers numbers = RecordNumbers::kRun;
  std::string employee, name;  // UTF-8
  std::string answer;          // one plain sentence
  std::vector<SelectionStep> selection;
  // Master rows whose concept is not in CPT: their groupings were not read.
  std::vector<std::string> unread_masters;

  // The concept the employee was selected for.
  std::string concept_code, concept_description, master, grouping, data;
  bool composite = false;
  // The settings as the run used them, in order.
  std::vector<UsedSetting> settings;
  // The concept variables in the order the run asked for them, and the
  // structure index, as the run used them.
  std::vector<UsedSetting> variables;
  UsedSetting index;
  std::string period_start, period_end, start_date, window_from, window_to;
  std::vector<ExplainedLine> lines;  // every row read, outside the window too
  OutsideRows outside;
  std::vector<std::string> problems, trace;  // the employee's log lines
  // The records written do not follow from the rows read as the library
  // merges them (something outside the rows changed them): what differs.
  std::string mismatch;

  std::vector<WatchedRecord> records;  // written by the run now
  Tally now;
  std::int64_t refused = 0;  // records the database refused
  double lines_value = 0;  // the paid lines' values, added up
  bool batch_in_place = false;  // the batch held records before the run
  std::vector<WatchedRecord> in_place;  // the employee's, before the run
  Tally before;
  std::vector<DateDifference> differences;  // per concept and date
  // The batch in place differs from what the inputs give now.
  bool changed() const { return !differences.empty(); }
};

// Text as a text field of `size` characters keeps it (single-byte, cut).
std::string AsStored(const std::string& utf8, std::size_t size);

// The dates of the rows outside the window, in a few words: each date when
// there are few, else the first and the last and how many.
std::string OutsideDates(const OutsideRows& o);

// A setting as the run used it, with the whole text beside it when the run
// kept only its first characters.
std::string UsedText(const UsedSetting& s);

// Where the record numbers come from, in a sentence (empty: the whole run
// numbered them), and why the whole dry run was made when the focused way
// was not proved the same (empty otherwise).
std::string NumbersText(const Explanation& x);
std::string MethodText(const Explanation& x);

// "paid", "refused", "outside_window", "no_factor", "factor_pays_nothing",
// "percentage_pays_nothing", "replaced", "not_kept", "unmatched".
const char* OutcomeName(LineOutcome outcome);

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
