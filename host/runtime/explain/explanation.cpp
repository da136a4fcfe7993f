/*
 * Turns what a watch saw of one run into a status, a one-sentence answer, the selection steps, the
 * production lines and the differences from the batch in place. Explain settles the selection
 * first, then builds lines from the queries, matches the written records to them and last compares
 * totals per concept and date. Amounts come from the records themselves; the percentage multiplier
 * serves to tell candidates apart and to word the notes. The two readers supply the employee and
 * the earlier records that Explain takes as input.
 */
#include "host/runtime/explain/explanation.h"

#include <fmt/core.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <map>

#include "contracts/text.h"
#include "host/db/value_cast.h"
#include "host/runtime/register/log_lines.h"

namespace zorve::host {

namespace {

// Gives the shortest text that reads back as the same double, so factors that differ only in their
// last digits also print differently.
std::string Num(double v) { return fmt::format("{}", v); }

std::string Trim(const std::string& s) { return std::string(RTrim(s)); }

// The first pair of that name wins. Null means the name is absent, which is not the same as an
// empty value: Explain tells a composite concept by it. The pointer goes into `pairs` and lasts
// only while that vector is unchanged.
const std::string* Find(const std::vector<std::pair<std::string, std::string>>& pairs,
                        std::string_view name) {
  for (const auto& [k, v] : pairs)
    if (k == name) return &v;
  return nullptr;
}

std::string ValueOf(const std::vector<std::pair<std::string, std::string>>& pairs,
                    std::string_view name) {
  const std::string* v = Find(pairs, name);
  return v ? *v : std::string();
}

// The multiplier a percentage text gives (the variable / 100 / 100), for
// telling which of several candidates a record was written from; 0 when
// it is not a plain number.
double Multiplier(const std::string& porc) {
  // "50" gives 0.005. The number must reach the end of the trimmed text, so "50%" gives 0, as
  // blank text does.
  const std::string t = Trim(porc);
  std::size_t b = t.find_first_not_of(' ');
  if (b == std::string::npos) return 0;
  char* end = nullptr;
  const double v = std::strtod(t.c_str() + b, &end);
  return end == t.c_str() + t.size() ? v / 10000 : 0;
}

bool Close(double a, double b) {
  // The tolerance is absolute up to a magnitude of 1 and relative above it: values near 2,000,000
  // may differ by 0.002 and still match.
  return std::fabs(a - b) <= 1e-9 * std::max({1.0, std::fabs(a), std::fabs(b)});
}

// Why a line inside the window paid nothing.
std::string UnpaidNote(const ExplainedLine& l, double k) {
  if (!l.lookup || !l.lookup->found)
    return fmt::format("no row of table {} for {}: factor 0, not paid",
                       l.lookup ? l.lookup->table : std::string(), l.lookup ? Num(l.lookup->quantity) : "");
  // The factor is blamed before the percentage: factor 0 with k 0 reports the factor, factor 3
  // with k 0 the percentage.
  if (l.lookup->factor * k <= 0)
    return l.lookup->factor <= 0 ? "factor " + Num(l.lookup->factor) + " pays nothing"
                                 : "the percentage pays nothing";
  return "no record written for it";
}

// Keeps the rows in the order the query returned them, which MatchSimple depends on. A row without
// a lookup counts as outside the window, and its note is final here because both matchers skip it.
std::vector<ExplainedLine> LinesOf(const WatchedQuery& q, const std::string& code, int source) {
  std::vector<ExplainedLine> out;
  for (const WatchedRow& r : q.rows) {
    ExplainedLine l;
    l.code = code;
    l.source = source;
    l.date = r.date;
    l.quantity = r.quantity;
    l.in_window = r.lookup.has_value();
    l.lookup = r.lookup;
    if (!l.in_window) l.note = "outside the window, not paid";
    out.push_back(std::move(l));
  }
  return out;
}

// The record written from the line; one the database refused pays
// nothing.
void Pay(ExplainedLine& l, const WatchedRecord& r) {
  // Number and value are copied for a refused record too, since Explain names the number in the
  // refusal note. Sums must therefore test `paid` first.
  l.paid = r.error.empty();
  l.number = r.number;
  l.value = r.value;
  l.refusal = r.error;
}

// Simple concept: the records come in the order of the rows inside the
// window, one for each row whose value is above 0.
void MatchSimple(std::vector<ExplainedLine>& lines, const std::vector<WatchedRecord>& records,
                 double k) {
  // `j` moves only when a record is taken. With rows of quantity 5 and 8 on one date and a single
  // record of quantity 8, the first row gets an unpaid note and the second takes the record.
  std::size_t j = 0;
  for (ExplainedLine& l : lines) {
    if (!l.in_window) continue;
    if (j < records.size() && records[j].date == l.date && records[j].quantity == l.quantity) {
      Pay(l, records[j++]);
    } else {
      l.note = UnpaidNote(l, k);
    }
  }
}

// A missing lookup and a lookup that found no row both count as factor 0, so every candidate can
// be compared.
double FactorOf(const ExplainedLine& l) { return l.lookup && l.lookup->found ? l.lookup->factor : 0; }

// Composite concept, date by date: the first code's rows of a date are its
// entries; every second-code row of the date meets the first entry (or
// makes it, when the first code has none). Which candidate the first entry
// ended with is the one the date's record was written from.
void MatchComposite(std::vector<ExplainedLine>& lines, const std::vector<WatchedRecord>& records,
                    double k) {
  // The maps hold pointers into `lines`, so the vector must not grow or be sorted until matching
  // is done.
  std::map<std::string, std::vector<ExplainedLine*>> first, second;
  for (ExplainedLine& l : lines) {
    if (!l.in_window) continue;
    (l.source == 1 ? first : second)[l.date].push_back(&l);
  }
  std::map<std::string, std::vector<const WatchedRecord*>> written;
  for (const WatchedRecord& r : records) written[r.date].push_back(&r);
  // The union of both codes' dates, in ascending order. Iterating over this separate map lets
  // first[date] and second[date] add empty lists for a code that lacks the date.
  std::map<std::string, bool> dates;
  for (auto& [d, v] : first) dates[d] = true;
  for (auto& [d, v] : second) dates[d] = true;
  for (const auto& [date, unused] : dates) {
    std::vector<ExplainedLine*>& a = first[date];
    std::vector<ExplainedLine*>& b = second[date];
    // With first-code rows A1, A2 and second-code rows B1, B2 the entries are {A1, B1, B2} and
    // {A2}. Without first-code rows there is one entry, {B1, B2}.
    std::vector<std::vector<ExplainedLine*>> entries;
    std::vector<ExplainedLine*> head;
    if (!a.empty()) head.push_back(a.front());
    head.insert(head.end(), b.begin(), b.end());
    entries.push_back(head);
    for (std::size_t i = 1; i < a.size(); ++i) entries.push_back({a[i]});
    const std::vector<const WatchedRecord*>& recs = written[date];
    std::size_t j = 0;
    for (std::size_t e = 0; e < entries.size(); ++e) {
      std::vector<ExplainedLine*>& cands = entries[e];
      ExplainedLine* kept = nullptr;
      if (j < recs.size()) {
        const WatchedRecord& r = *recs[j];
        // Quantity and value together pick the candidate. With k 0.01, factors 200 and 300 and
        // equal quantities, a record of value 3 belongs to the second.
        for (ExplainedLine* c : cands)
          if (c->quantity == r.quantity && Close(FactorOf(*c) * k, r.value)) {
            kept = c;
            break;
          }
        // When no value fits, for example because the percentage text is no plain number and k is
        // 0, the first candidate with the record's quantity is taken.
        if (kept == nullptr)
          for (ExplainedLine* c : cands)
            if (c->quantity == r.quantity) {
              kept = c;
              break;
            }
        // The record is used up only on a match, so an entry that paid nothing leaves it for the
        // next entry of the date.
        if (kept != nullptr) Pay(*kept, r), ++j;
      }
      // A lone candidate met no rival, so it needs no merge note, unless it is a second-code row
      // standing in for a first code that lacks the date.
      if (cands.size() == 1) {
        if (!kept) cands[0]->note = UnpaidNote(*cands[0], k);
        else if (e == 0 && cands[0]->source == 2) cands[0]->note = "only the second code has this date";
        continue;
      }
      // The first entry of the date, met by the second code's rows.
      ExplainedLine* f = a.empty() ? nullptr : a.front();
      for (ExplainedLine* c : cands) {
        if (kept == nullptr) {
          c->note = UnpaidNote(*c, k) + " (neither code's factor pays on this date)";
          continue;
        }
        if (c == kept) {
          if (f == nullptr || c == f) {
            // The largest factor of the others, and whether it lies within
            // the tolerance above the kept one.
            double other = 0;
            bool any = false;
            // At least two candidates exist here, so another one is always found. `any` makes the
            // first of them count whatever its sign; otherwise a negative factor would lose to the
            // starting 0.
            for (ExplainedLine* o : cands)
              if (o != c && (!any || FactorOf(*o) > other)) other = FactorOf(*o), any = true;
            const std::string code = f == nullptr ? "the other second-code rows'" : "the second code's";
            // Kept factor 3 against 2 reads as greater, and 3 against 3 as equal. The last wording
            // covers a rival that is larger yet did not replace the kept one.
            c->note = other < FactorOf(*c)    ? "kept: greater than " + code + " factor " + Num(other)
                      : other == FactorOf(*c) ? "kept: " + code + " factor " + Num(other) +
                                                    " is equal, and an equal factor never replaces"
                                              : "kept: " + code + " factor " + Num(other) +
                                                    " counts as equal (within 1e-9), and an equal "
                                                    "factor never replaces";
          } else {
            c->note = "kept: greater than the first code's factor " + Num(FactorOf(*f));
          }
        } else {
          c->note = c->source == 1 ? "replaced by the second code's greater factor " + Num(FactorOf(*kept))
                                   : "not kept: factor " + Num(FactorOf(*c)) + " is not greater than " +
                                         Num(FactorOf(*kept));
        }
      }
    }
  }
}

// Why an employee who was reached by a grouping row did not pass.
std::string FilterReason(const WatchedEmployee& e, const BatchKey& batch) {
  // Every mismatch is gathered, not just the first, and they are joined with "; ". Type and class
  // are compared without trailing blanks, so padding alone is no reason. If nothing differs, the
  // text falls back to "not taken".
  std::vector<std::string> why;
  if (Trim(e.tipo) != Trim(batch.tipo)) why.push_back("payroll type " + e.tipo + ", not " + batch.tipo);
  if (Trim(e.clase) != Trim(batch.clase))
    why.push_back("payroll class " + e.clase + ", not " + batch.clase);
  if (!IsBlank(e.excluded)) why.push_back("excluded (EXCLUIDO \"" + e.excluded + "\")");
  if (why.empty()) return "not taken";
  std::string out = why[0];
  for (std::size_t i = 1; i < why.size(); ++i) out += "; " + why[i];
  return out;
}

void Tallies(const std::vector<WatchedRecord>& records, Tally& t) {
  // Adds to what `t` already holds, so the caller passes a fresh tally. Refused records count
  // neither as records nor in the value.
  for (const WatchedRecord& r : records)
    if (r.error.empty()) ++t.records, t.value += r.value;
}

}  // namespace

bool ReadEmployee(Connection& db, const std::string& code, bool& found, WatchedEmployee& e,
                  ErrorState& err) {
  std::unique_ptr<Statement> st = db.Prepare(
      "SELECT NOMBRE, FECHA_INGRESO, TIPO_NOM, CLASE_NOM, EXCLUIDO FROM EMP WHERE CODIGO = " +
          db.Placeholder(1),
      err);
  const Value params[] = {Value{std::string(RTrim(code))}};
  if (!st || !st->Run(params, err)) return false;
  // A false Step means either no row or an error, so `err` has to be checked before `found` can be
  // believed.
  found = st->Step(err);
  if (!err.ok()) return false;
  if (found) {
    e.name = Trim(TextOf(st->Column(0)));
    // Ten characters keep YYYY-MM-DD and drop a time part; an empty date stays empty.
    e.start_date = TextOf(st->Column(1)).substr(0, 10);
    e.tipo = Trim(TextOf(st->Column(2)));
    e.clase = Trim(TextOf(st->Column(3)));
    e.excluded = TextOf(st->Column(4));
    // Only the first row is used. The rest are read through so that an error arriving late still
    // makes the call fail.
    while (st->Step(err)) {
    }
  }
  return err.ok();
}

bool ReadEmployeeRecords(Connection& db, const BatchKey& batch, const std::string& code,
                         std::vector<WatchedRecord>& records, ErrorState& err) {
  std::unique_ptr<Statement> st =
      db.Prepare("SELECT CONSECUTIVO, CONCEPTO, FECHA, CANTIDAD, VALOR FROM NVN" +
                     BatchCondition(db) + " AND EMPLEADO = " + db.Placeholder(7) +
                     " ORDER BY CONSECUTIVO",
                 err);
  // The code is bound as parameter 7, so it must follow directly after the batch's own values, in
  // the order BatchCondition numbers them.
  std::vector<Value> params = BatchValues(batch);
  params.emplace_back(std::string(RTrim(code)));
  if (!st || !st->Run(params, err)) return false;
  // Cleared only once the query has run. If a later step fails, `records` holds the rows read so
  // far and the result is false.
  records.clear();
  while (st->Step(err)) {
    WatchedRecord r;
    r.number = RealOf(st->Column(0));
    r.concept_code = Trim(TextOf(st->Column(1)));
    r.date = TextOf(st->Column(2)).substr(0, 10);
    r.quantity = RealOf(st->Column(3));
    r.value = RealOf(st->Column(4));
    records.push_back(std::move(r));
  }
  return err.ok();
}

Explanation Explain(const EmployeeWatch& w, const BatchKey& batch, const std::string& code,
                    const std::optional<WatchedEmployee>& employee,
                    const std::vector<WatchedRecord>& in_place, bool batch_in_place) {
  Explanation x;
  x.employee = Trim(code);
  x.batch_in_place = batch_in_place;
  x.in_place = in_place;
  Tallies(in_place, x.before);
  for (const std::string& line : w.lines) (IsTraceLine(line) ? x.trace : x.problems).push_back(line);
  for (const WatchedMaster& m : w.masters)
    if (!m.concept_found)
      x.unread_masters.push_back("master row " + m.code + ": concept " + m.concept_code +
                                 " is not in CPT, its grouping " + m.grouping + "/" + m.data +
                                 " was not read");
  if (!employee) {
    x.status = ExplainStatus::kNotInEmp;
    x.answer = x.employee + " is not an employee: EMP holds no row with that code.";
    return x;
  }
  x.name = employee->name;
  // The run's own fetch is preferred, because the reasons given must rest on the record the run
  // itself saw. The row read beforehand fills in when the run never fetched the employee.
  const WatchedEmployee& emp = w.employee ? *w.employee : *employee;

  bool selected = false;
  std::string first_reason;  // why the first grouping row did not select
  for (const WatchedReach& r : w.reaches) {
    const WatchedMaster& m = w.masters[r.master];
    SelectionStep s{m.code, m.concept_code, m.grouping, m.data, r.trade, false, {}};
    std::string reason;
    // The tests follow the run: a failed fetch, then a fetched employee who was not traced, then
    // the first traced row, which selects. Later traced rows are reported as passed but not
    // selected again.
    if (r.fetch_result != 0) {
      reason = "the employee could not be fetched from EMP";
    } else if (!r.traced) {
      reason = FilterReason(emp, batch);
    } else if (!selected) {
      s.selected = selected = true;
      s.outcome = "selected";
      x.master = m.code, x.grouping = m.grouping, x.data = m.data;
      x.concept_code = m.concept_code;
    } else {
      s.outcome = "passed, but reached first by master row " + x.master + " (concept " +
                  x.concept_code + "): not selected again";
    }
    if (!reason.empty()) {
      s.outcome = "not selected: " + reason;
      // Only the first failing row's reason is kept for the answer; each row's own outcome stays
      // in its step.
      if (first_reason.empty())
        first_reason = reason + " (grouping " + m.grouping + "/" + m.data + " of master row " +
                       m.code + ")";
    }
    x.selection.push_back(std::move(s));
  }

  if (!w.passed) {
    x.status = ExplainStatus::kNotSelected;
    if (!w.period_found) {
      x.answer = x.employee +
                 " was not selected: the period has no row in CPR, so no master row was read.";
    } else if (x.selection.empty()) {
      x.answer = x.employee + " was not selected: no grouping row (OGR) of the " +
                 std::to_string(w.masters.size() - x.unread_masters.size()) +
                 " master rows read names the employee.";
    } else {
      x.answer = x.employee + " was not selected: " + first_reason + ".";
    }
    // Records already in place outrank the missing selection in the status, while the answer still
    // tells why this run did not select the employee.
    if (!x.in_place.empty()) x.status = ExplainStatus::kPaid;
  }

  // The settings as the run used them.
  if (w.passed) x.concept_code = w.concept_code;
  x.concept_description = w.concept_description;
  x.period_start = w.period_start;
  x.period_end = w.period_end;
  x.start_date = emp.start_date;
  // YYYY-MM-DD texts sort as dates, so the later one wins. An empty start date sorts before any
  // other text and leaves the period start in force.
  x.window_from = std::max(w.period_start, emp.start_date);
  x.window_to = w.period_end;
  x.variables = w.variables;
  x.index = ValueOf(w.settings, "NVDJ:INDICESTRUC");
  const std::string porc = ValueOf(w.variables, "Dtj:Porc");
  const double k = Multiplier(porc);
  // Being asked for is what counts: the variable marks the concept as composite even when its
  // value is empty.
  x.composite = Find(w.variables, "Dtj:CodigoNVDJ1") != nullptr;
  if (w.passed) {
    x.settings.push_back({"Table (Dtj:Tabla)", ValueOf(w.variables, "Dtj:Tabla")});
    x.settings.push_back({"Table type (Dtj:TipoTabla)", ValueOf(w.variables, "Dtj:TipoTabla") +
                                                             (x.composite ? " (composite)" : " (simple)")});
    x.settings.push_back({"Percentage (Dtj:Porc)", porc + " (factor x " + Num(k) + ")"});
    if (x.composite) {
      for (const char* v : {"Dtj:CodigoNVDJ1", "Dtj:Tabla1", "Dtj:CodigoNVDJ2", "Dtj:Tabla2"})
        if (Find(w.variables, v)) x.settings.push_back({v, ValueOf(w.variables, v)});
    } else {
      x.settings.push_back({"Novelty code (Dtj:CodigoNVDJ)", ValueOf(w.variables, "Dtj:CodigoNVDJ")});
    }
    x.settings.push_back({"Structure index (NVDJ:INDICESTRUC)", ValueOf(w.settings, "NVDJ:INDICESTRUC")});
    x.settings.push_back({"Start date (EMP.FECHA_INGRESO)", emp.start_date.empty() ? "none" : emp.start_date});
    x.settings.push_back({"Window", x.window_from + " to " + x.window_to +
                                        (x.window_from > x.window_to ? " (empty)" : "")});
  }

  // The lines.
  if (x.composite) {
    if (w.queries.size() >= 1) {
      auto l = LinesOf(w.queries[0], ValueOf(w.variables, "Dtj:CodigoNVDJ1"), 1);
      x.lines.insert(x.lines.end(), l.begin(), l.end());
    }
    if (w.queries.size() >= 2) {
      auto l = LinesOf(w.queries[1], ValueOf(w.variables, "Dtj:CodigoNVDJ2"), 2);
      x.lines.insert(x.lines.end(), l.begin(), l.end());
    }
    // Both codes' lines are in place before matching, since MatchComposite points into the vector.
    // The sort comes afterwards and is stable, so on each date the first code's lines stay ahead
    // of the second's.
    MatchComposite(x.lines, w.records, k);
    std::stable_sort(x.lines.begin(), x.lines.end(),
                     [](const ExplainedLine& a, const ExplainedLine& b) { return a.date < b.date; });
  } else if (!w.queries.empty()) {
    x.lines = LinesOf(w.queries[0], ValueOf(w.variables, "Dtj:CodigoNVDJ"), 0);
    MatchSimple(x.lines, w.records, k);
  }
  x.records = w.records;
  Tallies(w.records, x.now);
  // Runs after matching so that a refusal is put in front of any merge note rather than being
  // overwritten by it.
  for (ExplainedLine& l : x.lines) {
    if (l.paid) x.lines_value += l.value;
    if (!l.refusal.empty())
      l.note = "record " + Num(l.number) + " refused by the database (" + l.refusal + ")" +
               (l.note.empty() ? "" : "; " + l.note);
  }

  // The batch in place against the batch now, per concept and date.
  std::map<std::pair<std::string, std::string>, DateDifference> by_date;
  for (const WatchedRecord& r : in_place) {
    // Indexing creates an empty entry, so a date found on one side only shows 0 records and value
    // 0 on the other.
    DateDifference& d = by_date[{r.concept_code, r.date}];
    d.concept_code = r.concept_code, d.date = r.date;
    ++d.in_place.records, d.in_place.value += r.value;
  }
  for (const WatchedRecord& r : w.records) {
    if (!r.error.empty()) continue;
    DateDifference& d = by_date[{r.concept_code, r.date}];
    d.concept_code = r.concept_code, d.date = r.date;
    ++d.now.records, d.now.value += r.value;
  }
  // The test is on the batch, not the employee: if others had records in it and this employee had
  // none, each new record is a difference. With no batch in place there is nothing to compare.
  // Counts must be equal, values only close.
  if (batch_in_place)
    for (auto& [key, d] : by_date)
      if (d.in_place.records != d.now.records || !Close(d.in_place.value, d.now.value))
        x.differences.push_back(d);

  if (w.passed) {
    const std::string how = "selected by master row " + x.master + " (concept " + x.concept_code +
                            ", grouping " + x.grouping + "/" + x.data + ")";
    // Earlier records alone are enough for kPaid, in which case the answer reads "0 records, total
    // 0".
    if (x.now.records > 0 || !x.in_place.empty()) {
      x.status = ExplainStatus::kPaid;
      x.answer = x.employee + " was " + how + ": " + std::to_string(x.now.records) + " record" +
                 (x.now.records == 1 ? "" : "s") + ", total " + Num(x.now.value) + ".";
    } else {
      x.status = ExplainStatus::kNothingPaid;
      std::string why;
      std::size_t rows = 0, inside = 0;
      for (const ExplainedLine& l : x.lines) ++rows, inside += l.in_window ? 1 : 0;
      std::string refused;
      for (const WatchedQuery& q : w.queries)
        if (!q.error.empty() && refused.empty()) refused = q.error;
      // Causes are tried from the earliest to the latest, and each test relies on the ones before
      // it having failed. The count of rows inside the window, for instance, is blamed only once
      // rows are known to exist.
      if (!refused.empty())
        why = "the production query was refused (" + refused + ")";
      else if (x.composite && w.queries.empty())
        why = "the concept's composite variables Dtj:CodigoNVDJ1 and Dtj:CodigoNVDJ2 are not both defined";
      else if (rows == 0)
        why = "the structure index and novelty code have no production row (NVDJ)";
      else if (inside == 0)
        why = "none of the " + std::to_string(rows) + " production rows lies inside the window " +
              x.window_from + " to " + x.window_to;
      else if (k <= 0)
        why = "the percentage (Dtj:Porc \"" + porc + "\") pays nothing";
      else
        why = "no factor of the " + std::to_string(inside) + " rows inside the window pays";
      x.answer = x.employee + " was " + how + " but has no record: " + why + ".";
    }
  }
  return x;
}

}  // namespace zorve::host
