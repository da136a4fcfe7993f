// What `zorve run` prints after a run that completed or was ended at a
// stop: as text for people, or as one JSON document for scripts, and the
// exit code the run's outcome gives.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "host/cli/period_args.h"
#include "host/runtime/generation.h"

namespace zorve::cli {

// The run as the command saw it, besides the runtime's report.
struct RunContext {
  std::string database;  // Connection::Describe()
  PeriodArgs period;
  bool dry_run = false;
  std::int64_t replaced = 0;  // records of the batch deleted first (--replace)
};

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
// not exist, there is no master row, nobody was selected, records refused,
// stops gone past.
std::vector<std::string> RunNotes(const RunContext& c, const host::RunReport& r);

void PrintRunText(const RunContext& c, const host::RunReport& r);
void PrintRunJson(const RunContext& c, const host::RunReport& r);

}  // namespace zorve::cli
