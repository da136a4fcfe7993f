// What the report of one batch shows, read from the database with bound
// parameters only: the period, the totals per concept and per department,
// the value each employee earns, the value per day of the period, the
// comparison with another batch (by default the previous period's), what
// stands out (outliers.h), and the run that wrote the batch with its
// problems. The batch's records, and those of the batch compared with, are
// read once (batch_profile.h).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "host/db/connection.h"
#include "host/report/batch_comparison.h"
#include "host/report/batch_profile.h"
#include "host/report/correction_section.h"
#include "host/report/lifecycle_section.h"
#include "host/report/outliers.h"
#include "host/report/problem_groups.h"
#include "host/runtime/batch/batch.h"
#include "host/runtime/batch/batch_groups.h"

namespace zorve::host {

struct DayTotal {
  std::string date;  // YYYY-MM-DD
  std::int64_t records = 0;
  double value = 0;
};

// The run that wrote the batch, and the problems it logged.
struct RunSection {
  // The register's ID of the run that wrote the batch; 0 when no registered
  // run did (a batch written before the register existed).
  std::int64_t run_id = 0;
  // Facts about the run, each a label and its value (UTF-8).
  std::vector<std::pair<std::string, std::string>> facts;
  // What the section can and cannot tell, in plain words.
  std::string note;
  std::int64_t problem_lines = 0;
  // Records the run tried to write and the database refused; none known
  // without a registered run.
  std::optional<std::int64_t> refused;
  std::vector<ProblemGroup> problems;
  std::int64_t other_problem_lines = 0;  // past the groups kept
};

struct BatchReport {
  std::string database;  // Connection::Describe()
  // The database as a command for a person names it (the target given,
  // without a password); empty: not known, "DB" is shown.
  std::string target;
  BatchKey key;
  bool period_found = false;
  std::string period_description, first_day, last_day;  // CPR
  std::vector<ConceptTotals> concepts;  // in code order, as SummariseBatch gives them
  std::int64_t records = 0;
  double total_value = 0;  // the concepts' totals added in their order
  std::vector<BatchGroup> departments;
  std::vector<double> employee_values;  // each employee's total, in code order
  // Every day of the period, with or without records (only the days with
  // records when the period is unknown or longer than a year).
  std::vector<DayTotal> days;
  // The batch compared with, when there is one; `compare_note` says which
  // it is and why, or why there is none.
  std::optional<BatchComparison> comparison;
  std::string compare_note;
  // With ReportOptions::changes: every employee of either batch whose value
  // changed, who appears or who disappears, in code order.
  std::vector<EmployeeChange> changes;
  bool changes_kept = false;  // whether `changes` was asked for
  Outliers outliers;
  RunSection run;
  LifecycleSection lifecycle;  // the batch's state and its history
  CorrectionSection corrections;  // what it corrects, or its corrections
};

struct ReportOptions {
  bool compare = true;
  // The period (and batch, when its envio is set) to compare with; none:
  // the previous period's batch (batch_comparison.h).
  std::optional<BatchKey> compare_to;
  // The employees listed at most in each list of the comparison (those who
  // appear, those who disappear) and of the outliers; the others are only
  // counted.
  std::size_t listed = static_cast<std::size_t>(-1);
  // Whether to keep every employee's change (BatchReport::changes).
  bool changes = false;
};

// Those who disappear whose reason (EmployeeChange::why) is looked up.
inline constexpr std::size_t kExplainedDisappeared = 25;

// Reads the report of batch `key`. False on a database error (`err` set).
bool ReadBatchReport(Connection& db, const BatchKey& key, const ReportOptions& options,
                     BatchReport& report, ErrorState& err);

// The run section of the report: the run that wrote the batch and the
// problems it logged.
//
// The run whose records are in place is the last completed row of the
// register for this batch, when that row is a run (a later completed
// reverse withdrew its records; refused, failed, dry and stopped runs keep
// none). Its row gives the facts (its number, start and end, who ran it
// and where, the options, the outcome, records attempted, written and
// refused, the value, what --replace took away, the library) and its own
// log lines the problems, grouped with the employees they name.
//
// When no registered run wrote the batch, the facts are the batch's own
// (its records and their numbers), the problems those of the log's lines
// that belong to no run, and `note` says so.
bool ReadRunSection(Connection& db, const BatchKey& key, const BatchReport& report, RunSection& run,
                    ErrorState& err);

}  // namespace zorve::host
