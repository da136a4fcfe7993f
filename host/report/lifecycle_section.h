// The report's block on a batch's life: its state now and the register's
// entries that approved, closed or reopened it (or were refused), oldest
// first. Read with bound parameters only.
#pragma once

#include <string>
#include <vector>

#include "host/db/connection.h"
#include "host/runtime/batch/batch.h"
#include "host/runtime/batch/batch_state.h"
#include "host/runtime/register/run_register.h"

namespace zorve::host {

struct LifecycleSection {
  BatchStatus status;
  std::vector<RunEntry> history;
  // The batch's fingerprint (batch_digest.h): of the digest kept at its
  // approval when approved or closed (empty when none was kept), else of
  // its records now; and the run whose records they are (0: none).
  std::string fingerprint;
  std::int64_t writer = 0;
};

// The batch's `records` and total `value` are the caller's, just added up
// from the batch's records (the report reads them once). A written batch's
// fingerprint costs one more read of its records.
bool ReadLifecycleSection(Connection& db, const BatchKey& key, std::int64_t records,
                          double value, LifecycleSection& section, ErrorState& err);

// The block as HTML: <section id="state">, every text escaped.
std::string LifecycleHtml(const LifecycleSection& section);

// "Fingerprint 5cd8d51a4c3f of the records written by run 9" (the
// approved records' when approved or closed); empty for a batch with no
// record.
std::string FingerprintLine(const LifecycleSection& section);

}  // namespace zorve::host
