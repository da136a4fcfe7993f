// BatchGuard: a run's guard of its batch, inside the run's transaction
// (RunOptions::before_entry): the batch's lock is taken first, so that a
// second run of it waits for this one and then sees what it wrote; an
// approved or closed batch is refused (but for a dry run); a batch already
// written is refused, or with `replace` deleted there, so that a run that
// fails leaves it in place. A dry run with `replace` compares the batch in
// place with the one the run computes (RunOptions::after_entry).
//
// Install sets those steps on the run's options; the guard must outlive
// the run. FillEntry gives the register's entry what the guard did.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "host/runtime/batch/batch.h"
#include "host/runtime/batch/batch_difference.h"
#include "host/runtime/register/run_register.h"
#include "host/runtime/run_transaction.h"

namespace zorve::host {

class BatchGuard {
 public:
  // `reopen_command` is what the state's refusal tells to run to take the
  // batch back to written.
  BatchGuard(bool dry_run, bool replace, std::string reopen_command);

  void Install(RunOptions& options);
  // The entry refused when the guard refused the run; the records it
  // withdrew.
  void FillEntry(RunEntry& entry) const;

  // The batch's records before the run (0 when it could not count them).
  std::int64_t existing() const { return existing_; }
  // The run was refused because the batch was already written.
  bool refused_written() const { return existing_ > 0 && !replace_; }
  // Why the batch's state refused the run; empty when it did not.
  const std::string& state_refusal() const { return state_refusal_; }
  // The records deleted first (replace) and their value.
  std::int64_t replaced() const { return replaced_; }
  double replaced_value() const { return replaced_value_; }
  // A dry run with replace: what the replacement would change.
  const std::optional<BatchDifference>& difference() const { return difference_; }

 private:
  bool BeforeEntry(Session& s, ErrorState& e);

  const bool dry_run_;
  const bool replace_;
  const std::string reopen_command_;
  std::int64_t existing_ = 0;
  std::int64_t replaced_ = 0;
  double replaced_value_ = 0;
  BatchTallies before_;
  std::string state_refusal_;
  std::optional<BatchDifference> difference_;
};

}  // namespace zorve::host
