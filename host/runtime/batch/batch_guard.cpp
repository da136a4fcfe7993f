/*
 * Ties a run to its batch through two callbacks that share the guard's fields. The step before the
 * entry locks the batch, checks its state and counts its records, then lets the run go on, refuses
 * it or deletes what is in place. A replacing dry run tallies the old records before that
 * deletion, and the later step compares them with the new ones. FillEntry reads the same fields,
 * so it belongs after the run.
 */
#include "host/runtime/batch/batch_guard.h"

#include <utility>

#include "host/db/error_text.h"
#include "host/runtime/batch/batch_state.h"
#include "host/runtime/session.h"

namespace zorve::host {

BatchGuard::BatchGuard(bool dry_run, bool replace, std::string reopen_command)
    : dry_run_(dry_run), replace_(replace), reopen_command_(std::move(reopen_command)) {}

void BatchGuard::Install(RunOptions& options) {
  options.before_entry = [this](Session& s, ErrorState& e) { return BeforeEntry(s, e); };
  if (dry_run_ && replace_) {
    options.after_entry = [this](Session& s, ErrorState& e) {
      BatchTallies after;
      if (!TallyBatch(s.db(), BatchOf(s.GLO()), after, e)) {
        e.text = "cannot read the records the run computed: " + ErrorText(e);
        return false;
      }
      difference_ = CompareBatches(before_, after);
      return true;
    };
  }
}

void BatchGuard::FillEntry(RunEntry& entry) const {
  entry.withdrawn = replaced_;
  entry.value_withdrawn = replaced_value_;
  if (refused_written() || !state_refusal_.empty()) entry.outcome = kOutcomeRefused;
}

bool BatchGuard::BeforeEntry(Session& s, ErrorState& e) {
  const BatchKey batch = BatchOf(s.GLO());
  if (!LockBatch(s.db(), batch, e)) {
    e.text = "cannot lock the batch: " + ErrorText(e);
    return false;
  }
  if (!dry_run_) {
    BatchStatus status;
    if (!ReadBatchStatus(s.db(), batch, status, e)) {
      e.text = "cannot read the batch's state: " + ErrorText(e);
      return false;
    }
    state_refusal_ = StateRefusal(status, replace_ ? "replacing it" : "a run of it",
                                  reopen_command_);
    // Kept apart from the error text, so that FillEntry can tell a refusal from a database
    // failure.
    if (!state_refusal_.empty()) {
      e.text = state_refusal_;
      e.driver_text.clear();
      return false;
    }
  }
  if (!CountBatch(s.db(), batch, existing_, e)) {
    e.text = "cannot count the batch's records: " + ErrorText(e);
    // A failed count must not leave a figure that refused_written() would take for a batch in
    // place.
    existing_ = 0;
    return false;
  }
  // A preview of the replacement compares the batch in place with the one
  // the run computes.
  if (dry_run_ && replace_ && !TallyBatch(s.db(), batch, before_, e)) {
    e.text = "cannot read the batch's records: " + ErrorText(e);
    existing_ = 0;
    return false;
  }
  if (existing_ == 0) return true;
  // With 40 records in place, existing_ stays 40 here, which makes refused_written() true and the
  // entry refused.
  if (!replace_) {
    e.text = "the batch is already written";
    return false;
  }
  if (!DeleteBatch(s.db(), batch, replaced_, replaced_value_, e)) {
    e.text = "cannot delete the batch's records: " + ErrorText(e);
    existing_ = 0;
    return false;
  }
  return true;
}

}  // namespace zorve::host
