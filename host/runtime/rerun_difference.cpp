/*
 * Recomputes a batch inside a transaction that rolls back and reports how the result differs from
 * the batch in place. The work sits in two hooks of RunGeneration: the one before the entry
 * tallies and deletes the old records, the one after it tallies the new ones and compares. The old
 * tallies pass between them through a local captured by reference.
 */
#include "host/runtime/rerun_difference.h"

#include "host/db/error_text.h"
#include "host/runtime/batch/batch.h"

namespace zorve::host {

RerunDifference CompareWithRerun(Session& session, void (*entry)(),
                                 const std::string& options, const std::string& library) {
  RerunDifference out;
  BatchTallies before;
  RunOptions o;
  o.on_query_failure = StopPolicy::kEnd;
  o.when_not_asked = StopPolicy::kEnd;
  o.finish = RunFinish::kRollBack;
  o.before_entry = [&](Session& s, ErrorState& e) {
    const BatchKey batch = BatchOf(s.GLO());
    std::int64_t deleted = 0;
    double value = 0;
    // The tally must precede the delete, or nothing would be left to compare with.
    if (!LockBatch(s.db(), batch, e) || !TallyBatch(s.db(), batch, before, e) ||
        !DeleteBatch(s.db(), batch, deleted, value, e)) {
      e.text = "cannot read the batch in place: " + ErrorText(e);
      return false;
    }
    return true;
  };
  o.after_entry = [&](Session& s, ErrorState& e) {
    BatchTallies after;
    if (!TallyBatch(s.db(), BatchOf(s.GLO()), after, e)) {
      e.text = "cannot read the records the run computed: " + ErrorText(e);
      return false;
    }
    out.difference = CompareBatches(before, after);
    return true;
  };
  o.register_entry = [&](RunEntry& e) {
    e.options = options;
    e.library = library;
  };
  out.run = RunGeneration(session, entry, o);
  return out;
}

}  // namespace zorve::host
