#include "host/runtime/explain/explain_run.h"

#include <cmath>
#include <optional>
#include <variant>

#include "contracts/text.h"
#include "host/db/error_text.h"
#include "host/db/value_cast.h"
#include "host/runtime/batch/batch.h"
#include "host/runtime/explain/employee_watch.h"
#include "host/runtime/register/run_register.h"
#include "host/runtime/write_path.h"

namespace zorve::host {

namespace {

// The session's observer for the life of the scope.
class ObserverScope {
 public:
  // The session gets a bare pointer, so the observer must outlive this scope. The destructor sets
  // null and does not bring back an earlier observer.
  ObserverScope(Session& s, RunObserver& o) : s_(s) { s_.set_run_observer(&o); }
  ~ObserverScope() { s_.set_run_observer(nullptr); }
  ObserverScope(const ObserverScope&) = delete;
  ObserverScope& operator=(const ObserverScope&) = delete;

 private:
  Session& s_;
};

// Why the focused way cannot be proved the same here; empty when it can.
std::string WhyWhole(const DatabaseFacts& facts) {
  if (facts.triggers) {
    // What DatabaseFacts::triggers counts on each engine.
    switch (facts.engine) {
      case Engine::kSqlite:
        return "the database holds a trigger";
      case Engine::kPostgres:
        return "the database holds a trigger or rule of its own";
    }
  }
  if (!facts.nvn_as_schema) return "NVN is not as the schema defines it";
  return {};
}

// What the batch holds: whether it holds records and the range of their
// numbers (read from the ends of its key), and where the employee's
// records lie among them.
struct BatchCensus {
  bool any = false;
  double lowest = 0, highest = 0;
  std::int64_t employee_count = 0;
  double employee_first = 0, employee_last = 0;
};

// `in_place` are the employee's records.
bool ReadCensus(Connection& db, const BatchKey& batch, const std::vector<WatchedRecord>& in_place,
                BatchCensus& c, ErrorState& err) {
  c = BatchCensus{};
  // One aggregate each, so that each is a seek to an end of the key.
  for (const char* end : {"MIN", "MAX"}) {
    std::unique_ptr<Statement> st = db.Prepare(
        std::string("SELECT ") + end + "(CONSECUTIVO) FROM NVN" + BatchCondition(db), err);
    if (!st || !st->Run(BatchValues(batch), err)) return false;
    if (st->Step(err)) {
      // NULL: no record.
      c.any = !std::holds_alternative<std::monostate>(st->Column(0));
      (end[1] == 'I' ? c.lowest : c.highest) = RealOf(st->Column(0));
      while (st->Step(err)) {
      }
    }
    if (!err.ok()) return false;
  }
  c.employee_count = static_cast<std::int64_t>(in_place.size());
  if (!in_place.empty()) c.employee_first = in_place.front().number, c.employee_last = in_place.back().number;
  return err.ok();
}

// The employee's records of the batch, all numbered from `c.employee_first`
// to `c.employee_last`, taken away (read by the key, not by a scan).
bool DeleteEmployeeRecords(Connection& db, const BatchKey& batch, const std::string& code,
                           const BatchCensus& c, ErrorState& err) {
  std::unique_ptr<Statement> st =
      db.Prepare("DELETE FROM NVN" + BatchCondition(db) + " AND CONSECUTIVO >= " + db.Placeholder(7) +
                     " AND CONSECUTIVO <= " + db.Placeholder(8) + " AND EMPLEADO = " + db.Placeholder(9),
                 err);
  std::vector<Value> params = BatchValues(batch);
  params.emplace_back(c.employee_first);
  params.emplace_back(c.employee_last);
  params.emplace_back(std::string(RTrim(code)));
  if (!st || !st->Run(params, err)) return false;
  while (st->Step(err)) {
  }
  return err.ok();
}

// The number the employee's first record takes, from the batch in place:
// their first record there, when their records in it are numbered one
// after another (the explanation then tells the numbers only if the run
// writes what the batch holds, none refused: Explain).
std::optional<double> FirstNumber(const BatchCensus& c) {
  if (c.employee_count == 0 ||
      c.employee_last - c.employee_first + 1 != static_cast<double>(c.employee_count))
    return std::nullopt;
  return c.employee_first;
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
  bool focused = false, read_numbers = false;
  NumberSet batch_numbers;  // focused: the numbers the run's adds could meet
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
    if (explain_options.inside_run && !explain_options.inside_run(s, e)) return false;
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
      BatchCensus census;
      if (!ReadEmployeeRecords(s.db(), batch, code, in_place, e) ||
          !ReadCensus(s.db(), batch, in_place, census, e) ||
          (census.employee_count > 0 && !DeleteEmployeeRecords(s.db(), batch, code, census, e))) {
        e.text = "cannot take the employee's records away for the dry run: " + ErrorText(e);
        return false;
      }
      existing = census.any ? 1 : 0;
      watch.Focus(census.highest, FirstNumber(census));
      // The run's adds take numbers above the batch's highest: the batch's
      // range is all they could meet.
      if (census.any && census.lowest == std::floor(census.lowest) &&
          census.highest == std::floor(census.highest) && std::fabs(census.lowest) < 9.0e15 &&
          std::fabs(census.highest) < 9.0e15)
        batch_numbers.InsertRange(census.lowest, census.highest);
      else if (census.any)
        read_numbers = true;
      focused = true;
      return true;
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
  options.batch_numbers = [&](Session& s, NumberSet& numbers, ErrorState& e) {
    if (focused && !read_numbers) {
      numbers = batch_numbers;
      return true;
    }
    return BatchNumbers(s.db(), BatchOf(s.GLO()), numbers, e);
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
