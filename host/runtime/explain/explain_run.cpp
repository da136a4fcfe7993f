#include "host/runtime/explain/explain_run.h"

#include <optional>

#include "contracts/text.h"
#include "host/db/error_text.h"
#include "host/runtime/batch/batch.h"
#include "host/db/value_cast.h"
#include "host/runtime/explain/employee_watch.h"
#include "host/runtime/register/run_register.h"
#include "host/runtime/write_path.h"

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

// Why the focused way cannot be proved the same here; empty when it can.
std::string WhyWhole(const DatabaseFacts& facts) {
  if (facts.triggers)
    return facts.engine == Engine::kSqlite ? "the database holds a trigger"
                                           : "the database holds a trigger or rule of its own";
  if (!facts.nvn_as_schema) return "NVN is not as the schema defines it";
  return {};
}

// The batch's record count and highest number.
bool BatchNumbering(Connection& db, const BatchKey& batch, std::int64_t& count, double& highest,
                    ErrorState& err) {
  std::unique_ptr<Statement> st =
      db.Prepare("SELECT COUNT(*), MAX(CONSECUTIVO) FROM NVN" + BatchCondition(db), err);
  if (!st || !st->Run(BatchValues(batch), err)) return false;
  count = 0, highest = 0;
  if (st->Step(err)) {
    count = static_cast<std::int64_t>(RealOf(st->Column(0)));
    highest = RealOf(st->Column(1));  // NULL (no record): 0
    while (st->Step(err)) {
    }
  }
  return err.ok();
}

bool DeleteEmployeeRecords(Connection& db, const BatchKey& batch, const std::string& code,
                           ErrorState& err) {
  std::unique_ptr<Statement> st =
      db.Prepare("DELETE FROM NVN" + BatchCondition(db) + " AND EMPLEADO = " + db.Placeholder(7), err);
  std::vector<Value> params = BatchValues(batch);
  params.emplace_back(std::string(RTrim(code)));
  if (!st || !st->Run(params, err)) return false;
  while (st->Step(err)) {
  }
  return err.ok();
}

// The number the employee's first record takes, from the batch in place:
// known when the batch is numbered 1..count without a gap (no add was
// refused when it was written, nothing taken away since) and the
// employee's records in it are consecutive.
std::optional<double> FirstNumber(std::int64_t count, double highest,
                                  const std::vector<WatchedRecord>& in_place) {
  if (count == 0 || highest != static_cast<double>(count) || in_place.empty()) return std::nullopt;
  const double first = in_place.front().number, last = in_place.back().number;
  if (last - first + 1 != static_cast<double>(in_place.size())) return std::nullopt;
  return first;
}

}  // namespace

bool ExplainEmployee(Session& session, void (*entry)(), const std::string& code,
                     const std::string& library, ExplainResult& result, ErrorState& err,
                     const ExplainOptions& explain_options) {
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
  std::string why_whole;  // empty: focused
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
    if (!explain_options.whole_run) {
      DatabaseFacts facts;
      if (!ReadDatabaseFacts(s.db(), facts, e)) {
        e.text = "cannot read what the database holds: " + ErrorText(e);
        return false;
      }
      why_whole = WhyWhole(facts);
    } else {
      why_whole = "asked for";
    }
    if (why_whole.empty()) {
      std::int64_t count = 0;
      double highest = 0;
      if (!BatchNumbering(s.db(), batch, count, highest, e) ||
          (!in_place.empty() && !DeleteEmployeeRecords(s.db(), batch, code, e))) {
        e.text = "cannot take the employee's records away for the dry run: " + ErrorText(e);
        return false;
      }
      watch.Focus(highest, FirstNumber(count, highest, in_place));
      return true;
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
  if (result.run.outcome != RunOutcome::kFailed) {
    result.explanation = Explain(watch, key, code, employee, in_place, existing > 0);
    result.explanation.whole_run_why = why_whole;
  }
  return true;
}

}  // namespace zorve::host
