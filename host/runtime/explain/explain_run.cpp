#include "host/runtime/explain/explain_run.h"

#include <optional>

#include "contracts/text.h"
#include "host/db/error_text.h"
#include "host/runtime/batch/batch.h"
#include "host/runtime/explain/employee_watch.h"
#include "host/runtime/register/run_register.h"

namespace zorve::host {

namespace {

// The session's observer for the life of the scope.
class ObserverScope {
 public:
  ObserverScope(Session& s, RunObserver& o) : s_(s) { s_.set_run_observer(&o); }
  ~ObserverScope() { s_.set_run_observer(nullptr); }
  ObserverScope(const ObserverScope&) = delete;
  ObserverScope& operator=(const ObserverScope&) = delete;

 private:
  Session& s_;
};

}  // namespace

bool ExplainEmployee(Session& session, void (*entry)(), const std::string& code,
                     const std::string& library, ExplainResult& result, ErrorState& err) {
  const BatchKey key = BatchOf(session.GLO());
  bool found = false;
  WatchedEmployee employee;
  if (!ReadEmployee(session.db(), code, found, employee, err)) return false;
  if (!found) {
    result.ran = false;
    result.explanation = Explain(EmployeeWatch(code), key, code, std::nullopt, {}, false);
    return true;
  }

  EmployeeWatch watch(code, &session.current_employee());
  std::vector<WatchedRecord> in_place;
  std::int64_t existing = 0, withdrawn = 0;
  double withdrawn_value = 0;
  RunOptions options;
  // Nobody is asked: a refused statement is gone past (the watch keeps
  // its error).
  options.on_query_failure = StopPolicy::kContinue;
  options.when_not_asked = StopPolicy::kContinue;
  options.finish = RunFinish::kRollBack;
  options.debug = true;
  options.before_entry = [&](Session& s, ErrorState& e) {
    const BatchKey batch = BatchOf(s.GLO());
    if (!LockBatch(s.db(), batch, e)) {
      e.text = "cannot lock the batch: " + ErrorText(e);
      return false;
    }
    if (!CountBatch(s.db(), batch, existing, e) ||
        !ReadEmployeeRecords(s.db(), batch, code, in_place, e)) {
      e.text = "cannot read the batch's records: " + ErrorText(e);
      return false;
    }
    if (existing > 0 && !DeleteBatch(s.db(), batch, withdrawn, withdrawn_value, e)) {
      e.text = "cannot take the batch's records away for the dry run: " + ErrorText(e);
      return false;
    }
    return true;
  };
  options.register_entry = [&](RunEntry& entry_row) {
    entry_row.options =
        std::string(kExplainOptionsPrefix) + "--employee " + std::string(RTrim(code));
    entry_row.library = library;
  };
  {
    ObserverScope observing(session, watch);
    result.run = RunGeneration(session, entry, options);
  }
  result.ran = true;
  if (result.run.outcome != RunOutcome::kFailed)
    result.explanation = Explain(watch, key, code, employee, in_place, existing > 0);
  return true;
}

}  // namespace zorve::host
