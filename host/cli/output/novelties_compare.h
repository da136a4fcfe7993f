// zorve novelties --compare-to: the totals of one batch per concept,
// department or employee against another batch's (batch_comparison.h), as
// a table (numbers grouped by thousands) or one JSON document.
#pragma once

#include <optional>
#include <string>

#include "host/cli/period_args.h"
#include "host/db/connection.h"
#include "host/runtime/batch/batch.h"
#include "host/runtime/batch/batch_groups.h"

namespace zorve::cli {

// `by` is kConcept, kDepartment or kEmployee; `compare_to` a CompareTo that
// compares; `changed_only`: the lines of the employees or groups that
// changed, appeared or disappeared only (the totals and counts stay those
// of all). Returns the exit code.
int PrintComparison(host::Connection& db, const PeriodArgs& p, const host::BatchKey& key,
                    host::BatchGrouping by, const CompareTo& compare_to, bool json,
                    bool changed_only = false);

}  // namespace zorve::cli
