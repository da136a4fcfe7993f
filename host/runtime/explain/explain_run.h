// ExplainEmployee: the dry run of a generation that explains one employee's
// records of the session's batch (the period globals), watched by an
// EmployeeWatch (employee_watch.h) and derived into an Explanation
// (explanation.h).
//
// An employee not in EMP gets their answer without a run. Otherwise one
// dry run (RunGeneration, rolled back) with tracing on: inside its
// transaction the batch is locked and the employee's records in place are
// read. Then, one of two ways:
//  - focused (the default where the database proves it the same): the run
//    reads only what the employee's selection and pass need (the watch
//    passes over the grouping rows of other employees, the selection still
//    walks every master row) and only the employee's records in place are
//    taken away. What the library does for one employee depends on no
//    other one but through the records it writes, so this needs a database
//    where a record's add changes nothing else and is refused for nothing
//    but the record itself: no trigger or rule anywhere and NVN as the
//    schema defines it (write_path.h's facts). Record numbers follow every
//    earlier employee's records: they are taken from the batch in place
//    when it is numbered without a gap and the employee's records in it
//    are consecutive, else not given;
//  - whole: the batch is taken away and the run computes all of it anew,
//    record numbers included. Asked for, or where the focused way cannot
//    be proved the same.
// The rollback puts everything back. The run is registered as a dry run
// (options "explain --employee CODE"); its log is not kept, and the lines
// of other employees are not written at all.
#pragma once

#include <functional>
#include <string>

#include "host/runtime/explain/explanation.h"
#include "host/runtime/run_transaction.h"
#include "host/runtime/session.h"

namespace zorve::host {

struct ExplainOptions {
  bool whole_run = false;  // the whole dry run even where focused would do
  // Runs inside the dry run's transaction once the batch is locked, before
  // anything else is read or changed: for reads that must see what the run
  // sees. Returning false (with `err`) fails the run.
  std::function<bool(Session&, ErrorState& err)> inside_run;
};

struct ExplainResult {
  bool ran = false;  // false: not in EMP, nothing was run
  RunReport run;     // when ran; a failed run leaves `explanation` empty
  Explanation explanation;
};

// `code` is the employee's code as typed (UTF-8); `library` names the
// library in the register. False, with `err`, when the employee cannot be
// read; a run that fails is told by result.run.
bool ExplainEmployee(Session& session, void (*entry)(), const std::string& code,
                     const std::string& library, ExplainResult& result, ErrorState& err,
                     const ExplainOptions& options = {});

}  // namespace zorve::host
