// ExplainEmployee: the dry run of a generation that explains one employee's
// records of the session's batch (the period globals), watched by an
// EmployeeWatch (employee_watch.h) and derived into an Explanation
// (explanation.h).
//
// An employee not in EMP gets their answer without a run. Otherwise one
// dry run (RunGeneration, rolled back) with tracing on: inside its
// transaction the batch is locked, the employee's records in place are
// read and the batch is taken away, so that the run computes all of it
// anew; the rollback puts everything back. The run is registered as a dry
// run (options "explain --employee CODE"); its log is not kept, and the
// lines of other employees are not written at all.
#pragma once

#include <string>

#include "host/runtime/explain/explanation.h"
#include "host/runtime/run_transaction.h"
#include "host/runtime/session.h"

namespace zorve::host {

struct ExplainResult {
  bool ran = false;  // false: not in EMP, nothing was run
  RunReport run;     // when ran; a failed run leaves `explanation` empty
  Explanation explanation;
};

// `code` is the employee's code as typed (UTF-8); `library` names the
// library in the register. False, with `err`, when the employee cannot be
// read; a run that fails is told by result.run.
bool ExplainEmployee(Session& session, void (*entry)(), const std::string& code,
                     const std::string& library, ExplainResult& result, ErrorState& err);

}  // namespace zorve::host
