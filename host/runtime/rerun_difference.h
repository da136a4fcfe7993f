// What a run of a batch's period with today's inputs would change in the
// batch in place: a dry run that takes the batch away inside its own
// transaction, computes it anew and compares, per employee and concept, as
// `zorve run --dry-run --replace` does; the rollback puts the batch back.
// Used by close when the inputs changed since the batch was run.
#pragma once

#include <string>

#include "host/runtime/batch/batch_difference.h"
#include "host/runtime/run_transaction.h"
#include "host/runtime/session.h"

namespace zorve::host {

struct RerunDifference {
  RunReport run;  // the dry run's report (registered as a dry run)
  BatchDifference difference;
};

// `session` holds the batch's period in its globals. `options` and
// `library` go to the dry run's entry in the register.
RerunDifference CompareWithRerun(Session& session, void (*entry)(),
                                 const std::string& options, const std::string& library);

}  // namespace zorve::host
