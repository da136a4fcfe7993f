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
};

bool ReadLifecycleSection(Connection& db, const BatchKey& key, LifecycleSection& section,
                          ErrorState& err);

// The block as HTML: <section id="state">, every text escaped.
std::string LifecycleHtml(const LifecycleSection& section);

}  // namespace zorve::host
