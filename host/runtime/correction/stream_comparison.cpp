#include "host/runtime/correction/stream_comparison.h"

#include <algorithm>
#include <cmath>
#include <iterator>

#include "contracts/records.h"
#include "contracts/text.h"
#include "host/db/value_cast.h"

namespace zorve::host {

namespace {

// Quantity, value and records of one employee, concept and date.
struct Sums {
  double quantity = 0, value = 0;
  std::int64_t records = 0;
};
// By date, in date order, each date once.
using Days = std::vector<std::pair<std::string, Sums>>;

void AddTo(Sums& to, const Sums& more) {
  to.quantity += more.quantity;
  to.value += more.value;
  to.records += more.records;
}

// Adds the row of `date` to `days` (in the order rows come; Sort after).
void AddDay(Days& days, const std::string& date, const Sums& sums) {
  if (!days.empty() && days.back().first == date) {
    AddTo(days.back().second, sums);
  } else {
    days.emplace_back(date, sums);
  }
}

// `days` as built in the order the rows came: put in date order, each date
// once (a run's dates come in order already).
void Sort(Days& days) {
  const auto by_date = [](const auto& a, const auto& b) { return a.first < b.first; };
  if (std::is_sorted(days.begin(), days.end(), by_date)) return;
  std::stable_sort(days.begin(), days.end(), by_date);
  Days merged;
  for (auto& d : days) AddDay(merged, d.first, d.second);
  days = std::move(merged);
}

// `more` added into `into`, both sorted.
void AddDays(Days& into, const Days& more) {
  Days out;
  out.reserve(into.size() + more.size());
  std::merge(into.begin(), into.end(), more.begin(), more.end(), std::back_inserter(out),
             [](const auto& a, const auto& b) { return a.first < b.first; });
  into.clear();
  for (auto& d : out) AddDay(into, d.first, d.second);
}

bool Alike(double a, double b) { return std::abs(a - b) <= 1e-9; }

// The text a value holds, seen where it is (kept in `hold` when it must be
// made).
std::string_view TextIn(const Value& v, std::string& hold) {
  if (const auto* s = std::get_if<std::string>(&v)) return *s;
  hold = TextOf(v);
  return hold;
}

std::size_t Column(const FieldDef& f) {
  return static_cast<std::size_t>(FieldIndex(NVN::kLayout, f.column));
}

}  // namespace

struct StreamComparison::Run {
  std::string employee, concept_code;  // trailing blanks removed
  Days days;
};

// One side read from the database: its runs of one employee and concept,
// in the order the query gives its rows.
struct StreamComparison::Side {
  std::unique_ptr<Statement> st;
  bool rows_done = false;
  std::string employee, concept_code, date;  // the row read ahead
  double quantity = 0, value = 0;
  Run run;
  bool has_run = false;
  bool in_order = true;  // each run's pair after the one before
  // Each employee in one run (a batch a run wrote), not only each pair.
  bool employee_once = false;

  bool Open(Connection& db, const std::string& sql, StatementKind kind,
            const std::vector<Value>& params, ErrorState& err) {
    st = db.Prepare(sql, kind, err);
    if (!st || !st->Run(params, err)) return false;
    return Advance(err) && NextRun(err);
  }
  bool Advance(ErrorState& err) {
    if (!st->Step(err)) {
      rows_done = true;
      return err.ok();
    }
    employee = std::string(RTrim(TextOf(st->Column(0))));
    concept_code = std::string(RTrim(TextOf(st->Column(1))));
    date = TextOf(st->Column(2)).substr(0, 10);
    quantity = RealOf(st->Column(3));
    value = RealOf(st->Column(4));
    return true;
  }
  // The next run into `run` (has_run false at the end).
  bool NextRun(ErrorState& err) {
    const bool had = has_run;
    has_run = false;
    if (rows_done) return true;
    if (had && (employee_once ? !(run.employee < employee)
                              : !(std::tie(run.employee, run.concept_code) <
                                  std::tie(employee, concept_code))))
      in_order = false;
    run.employee = employee;
    run.concept_code = concept_code;
    run.days.clear();
    while (!rows_done && employee == run.employee && concept_code == run.concept_code) {
      AddDay(run.days, date, Sums{quantity, value, 1});
      if (!Advance(err)) return false;
    }
    Sort(run.days);
    has_run = true;
    return true;
  }
};

StreamComparison::StreamComparison(Connection& db, Emit emit)
    : db_(db),
      emit_(std::move(emit)),
      employee_(Column(NVN::EMPLEADO)),
      concept_(Column(NVN::CONCEPTO)),
      date_(Column(NVN::FECHA)),
      quantity_(Column(NVN::CANTIDAD)),
      value_(Column(NVN::VALOR)) {}

StreamComparison::~StreamComparison() = default;

bool StreamComparison::Open(const BatchKey& corrected, const std::string& remark,
                            ErrorState& err) {
  // Read while the generation's own statements run on the connection: on
  // PostgreSQL through a cursor a block of rows at a time (a query of the
  // kind the library's are), elsewhere as any query the host builds. The
  // corrections are sorted by the codes' bytes, as the employees come.
  StatementKind kind = StatementKind::kBuiltQuery;
  std::string bytes;
  switch (db_.engine()) {
    case Engine::kSqlite:
      break;
    case Engine::kPostgres:
      kind = StatementKind::kAny;
      bytes = " COLLATE \"C\"";
      break;
  }
  std::vector<Value> params = BatchValues(corrected);
  paid_ = std::make_unique<Side>();
  paid_->employee_once = true;
  if (!paid_->Open(db_,
                   "SELECT EMPLEADO, CONCEPTO, FECHA, CANTIDAD, VALOR FROM NVN" +
                       BatchCondition(db_) + " ORDER BY CONSECUTIVO",
                   kind, params, err))
    return false;
  params.emplace_back(remark);
  extra_ = std::make_unique<Side>();
  return extra_->Open(
      db_,
      "SELECT n.EMPLEADO, n.CONCEPTO, n.FECHA, n.CANTIDAD, n.VALOR FROM (SELECT DISTINCT "
      "TIPO_NOM, CLASE_NOM, ANO, MES, PRD, ENVIO FROM CORR WHERE 1 = 1" +
          KeyConditionAt(db_, 1, {}, kCorrectedColumns) +
          ") c JOIN NVN n ON n.TIPO_NOM = c.TIPO_NOM AND n.CLASE_NOM = c.CLASE_NOM AND "
          "n.ANO = c.ANO AND n.MES = c.MES AND n.PRD = c.PRD AND n.ENVIO = c.ENVIO WHERE "
          "n.OBSERVACION = " + db_.Placeholder(7) + " ORDER BY n.EMPLEADO" + bytes +
          ", n.CONCEPTO" + bytes,
      kind, params, err);
}

void StreamComparison::Due(std::span<const Value> row) {
  if (failed_ || !in_order_) return;
  ++due_records_;
  std::string employee_text, concept_text;
  const std::string_view employee = RTrim(TextIn(row[employee_], employee_text));
  const std::string_view concept_code = RTrim(TextIn(row[concept_], concept_text));
  if (due_ && (due_->employee != employee || due_->concept_code != concept_code)) CloseRun();
  if (!due_) {
    due_ = std::make_unique<Run>();
    due_->employee = std::string(employee);
    due_->concept_code = std::string(concept_code);
  }
  AddDay(due_->days, TextOf(row[date_]).substr(0, 10),
         Sums{RealOf(row[quantity_]), RealOf(row[value_]), 1});
}

// The employee's run computed is complete: everything paid before it, and
// it, are compared.
void StreamComparison::CloseRun() {
  std::unique_ptr<Run> due = std::move(due_);
  if (failed_ || !in_order_) return;
  if (!last_due_.empty() && !(last_due_ < due->employee)) {
    in_order_ = false;
    return;
  }
  last_due_ = due->employee;
  Sort(due->days);
  ErrorState& err = error_;
  if (!SettleBefore(due->employee, err)) {
    failed_ = true;
    return;
  }
  if (!in_order_) return;
  Side& p = *paid_;
  bool ok = true;
  if (p.has_run && p.run.employee == due->employee) {
    if (p.run.concept_code == due->concept_code) {
      ok = Settle(&p.run, due.get(), err) && p.NextRun(err);
    } else if (p.run.concept_code < due->concept_code) {
      ok = Settle(&p.run, nullptr, err) && p.NextRun(err) && Settle(nullptr, due.get(), err);
    } else {
      ok = Settle(nullptr, due.get(), err) && Settle(&p.run, nullptr, err) && p.NextRun(err);
    }
  } else {
    ok = Settle(nullptr, due.get(), err);
  }
  if (!ok) failed_ = true;
  if (!p.in_order || !extra_->in_order) in_order_ = false;
}

// What was paid to the employees before `employee` (every one, when
// empty): the computed records have passed them.
bool StreamComparison::SettleBefore(const std::string& employee, ErrorState& err) {
  Side& p = *paid_;
  while (p.has_run && (employee.empty() || p.run.employee < employee)) {
    if (!Settle(&p.run, nullptr, err) || !p.NextRun(err)) return false;
    if (!p.in_order) {
      in_order_ = false;
      return true;
    }
  }
  return true;
}

// One employee and concept: what was paid (the batch's run `paid`, and the
// corrections' of the pair) against what is due (`due`); either may be
// missing. The corrections of pairs before it are settled first.
bool StreamComparison::Settle(Run* paid, Run* due, ErrorState& err) {
  const Run& named = paid ? *paid : *due;
  const auto key = std::tie(named.employee, named.concept_code);
  Days paid_days = paid ? paid->days : Days{};
  Side& x = *extra_;
  while (x.has_run && std::tie(x.run.employee, x.run.concept_code) <= key) {
    if (std::tie(x.run.employee, x.run.concept_code) == key) {
      AddDays(paid_days, x.run.days);
      if (!x.NextRun(err)) return false;
      continue;
    }
    // Corrections of a pair neither the batch nor the generation has.
    Run alone = x.run;
    if (!x.NextRun(err) || !Settle(&alone, nullptr, err)) return false;
  }
  static const Days none;
  const Days& due_days = due ? due->days : none;
  auto emit = [&](const std::string& date, const Sums& p, const Sums& d) {
    if (Alike(p.quantity, d.quantity) && Alike(p.value, d.value)) return true;
    CorrectionLine l;
    l.employee = named.employee;
    l.concept_code = named.concept_code;
    l.date = date;
    l.paid_quantity = p.quantity;
    l.paid_value = p.value;
    l.paid_records = p.records;
    l.due_quantity = d.quantity;
    l.due_value = d.value;
    l.due_records = d.records;
    return emit_(l, err);
  };
  auto a = paid_days.begin();
  auto b = due_days.begin();
  while (a != paid_days.end() || b != due_days.end()) {
    bool ok;
    if (b == due_days.end() || (a != paid_days.end() && a->first < b->first)) {
      ok = emit(a->first, a->second, Sums{});
      ++a;
    } else if (a == paid_days.end() || b->first < a->first) {
      ok = emit(b->first, Sums{}, b->second);
      ++b;
    } else {
      ok = emit(a->first, a->second, b->second);
      ++a;
      ++b;
    }
    if (!ok) return false;
  }
  return true;
}

bool StreamComparison::Finish(ErrorState& err) {
  if (due_ && !failed_ && in_order_) CloseRun();
  if (failed_) {
    err = error_;
    return false;
  }
  if (!in_order_) return true;
  if (!SettleBefore({}, err)) return false;
  Side& x = *extra_;
  while (in_order_ && x.has_run) {
    Run alone = x.run;
    if (!x.NextRun(err)) return false;
    // Settle would take it from the side again: it is read past already.
    if (!Settle(&alone, nullptr, err)) return false;
  }
  if (!paid_->in_order || !x.in_order) in_order_ = false;
  return true;
}

}  // namespace zorve::host
