// What `zorve run` prints after a run that completed or was ended at a
// stop: as text for people, or as one JSON document for scripts, and the
// exit code the run's outcome gives.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "host/cli/period_args.h"
#include "host/runtime/batch/batch_difference.h"
#include "host/runtime/run_transaction.h"

namespace zorve::cli {

// The run as the command saw it, besides the runtime's report.
struct RunContext {
  std::string database;  // Connection::Describe()
  PeriodArgs period;
  bool dry_run = false;
  std::int64_t replaced = 0;  // records of the batch deleted first (--replace)
  // --dry-run --replace: the batch in place against the one computed.
  std::optional<host::BatchDifference> difference;
  // A period that does not exist: the nearest ones CPR holds.
  std::vector<host::BatchKey> nearest_periods;
};

// A log line met more than kGroupAbove times is reported once, with its
// count and the first kNamedEmployees employees it was written for.
inline constexpr std::int64_t kGroupAbove = 3;
inline constexpr std::size_t kNamedEmployees = 3;

struct LogGroup {
  std::string line;
  std::int64_t count = 0;
  std::vector<std::string> employees;  // distinct, first kNamedEmployees
  std::int64_t employees_total = 0;    // distinct employees named
};

// The run's log lines in order, each distinct line once at its first place:
// lines met at most kGroupAbove times stay one entry per line (count 1).
std::vector<LogGroup> GroupLog(const std::vector<std::string>& lines,
                               const std::vector<std::string>& employees);

// "35 × Error Revise ... — E000001, E000002, E000003, … and 32 more", or
// the line alone when it was met once.
std::string GroupText(const LogGroup& g);

// How a run ended, for the operator and for anything that records runs.
enum class RunEnd {
  kCompleted,    // the entry returned (the records were kept, or not: dry run)
  kEndedAtStop,  // ended by the operator at a query-failure stop
  kRefused,      // refused before the entry: the batch is already written
  kInterrupted,  // a signal stopped it; rolled back
  kFailed,       // anything else (the transaction lost included); rolled back
};
// `batch_refused`: the batch guard refused the run.
RunEnd RunEndOf(const host::RunReport& r, bool batch_refused);
// "completed", "ended_at_stop", "refused", "interrupted" or "failed".
std::string_view RunEndName(RunEnd end);

// kExitOk, kExitLoggedErrors or kExitStopped; the report must not be of a
// failed run.
int RunExitCode(const host::RunReport& r);

// Plain-words reasons for what the log alone does not say: the period does
// not exist, there is no master row, nobody was selected, no production in
// the period for the concepts' codes, a percentage that pays nothing,
// records refused, stops gone past.
std::vector<std::string> RunNotes(const RunContext& c, const host::RunReport& r);

void PrintRunText(const RunContext& c, const host::RunReport& r);

// A real as reports print it: its shortest form that reads back the same.
std::string ValueText(double v);

// The table of records per concept (employees, records, total value) with
// a line of totals, indented for a report.
void PrintConceptTable(const std::vector<host::ConceptTotals>& concepts);
void PrintRunJson(const RunContext& c, const host::RunReport& r);

}  // namespace zorve::cli
