// What the report of one batch shows, read from the database with bound
// parameters only: the period, the totals per concept (as a run reports
// them) and per department, the value each employee earns, the value per
// day of the period, the largest records, and the run that wrote the
// batch with its problems.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "host/db/connection.h"
#include "host/report/problem_groups.h"
#include "host/runtime/batch.h"
#include "host/runtime/batch_groups.h"

namespace zorve::host {

struct DayTotal {
  std::string date;  // YYYY-MM-DD
  std::int64_t records = 0;
  double value = 0;
};

// The run that wrote the batch, and the problems it logged.
struct RunSection {
  // Facts about the run, each a label and its value (UTF-8).
  std::vector<std::pair<std::string, std::string>> facts;
  // What the section can and cannot tell, in plain words.
  std::string note;
  std::int64_t problem_lines = 0;
  std::vector<ProblemGroup> problems;
  std::int64_t other_problem_lines = 0;  // past the groups kept
};

struct BatchReport {
  std::string database;  // Connection::Describe()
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
  std::vector<BatchRecord> largest;  // the ten largest values
  RunSection run;
};

// Reads the report of batch `key`. False on a database error (`err` set).
bool ReadBatchReport(Connection& db, const BatchKey& key, BatchReport& report, ErrorState& err);

// The run section of the report: the run that wrote the batch and the
// problems it logged.
//
// The run log holds lines only (no run, time or level), so today this
// section can give the batch's own facts (its records and their numbers)
// and the problem lines of the whole log, grouped, saying so in `note`.
// Once runs are registered, this is the one place that reads the register
// and the lines of the run that wrote the batch: the last run of the batch
// that kept its records gives the facts (its number, start and end, who ran
// it, the flags, the library, records attempted, written and refused, the
// value and what --replace took away), its log lines alone the problems,
// and `note` says which run they are.
bool ReadRunSection(Connection& db, const BatchKey& key, const BatchReport& report, RunSection& run,
                    ErrorState& err);

}  // namespace zorve::host
