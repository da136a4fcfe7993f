/*
 * Derives the Explanation from what an EmployeeWatch gathered. Explain first settles the selection
 * from the grouping rows reached, then replays the library's handling of the production rows:
 * LinesOf turns queries into lines, InsertEntry and MergeSecondCode make dated entries of them,
 * and WriteEntries pairs those entries with the records written. The result is then compared with
 * the records in place and worded as an answer. Entries point into the vector of lines, so that
 * vector must neither grow nor be reordered until WriteEntries is done. ReadEmployee and
 * ReadEmployeeRecords supply the database side.
 */
#include "host/runtime/explain/explanation.h"

#include <fmt/core.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <map>

#include "contracts/text.h"
#include "host/data/text_codec.h"
#include "host/db/value_cast.h"
#include "host/runtime/production_facts.h"
#include "host/runtime/register/log_lines.h"

namespace zorve::host {

namespace {

std::string Num(double v) { return fmt::format("{}", v); }

std::string Trim(const std::string& s) { return std::string(RTrim(s)); }

const std::string* Find(const std::vector<std::pair<std::string, std::string>>& pairs,
                        std::string_view name) {
  // The first pair of that name wins when a name was asked more than once. The pointer is into
  // `pairs` and ends with it; null means the name was not asked at all.
  for (const auto& [k, v] : pairs)
    if (k == name) return &v;
  return nullptr;
}

std::string ValueOf(const std::vector<std::pair<std::string, std::string>>& pairs,
                    std::string_view name) {
  const std::string* v = Find(pairs, name);
  return v ? *v : std::string();
}

// The multiplier a percentage text gives (the variable / 100 / 100): the
// sign of a factor times it is the sign of the scaled value the library
// tests. A text the run cannot take as a decimal number gives 0.
double Multiplier(const std::string& porc) {
  // strtod alone would take the 12 of "12abc". A text of "150" gives 1.5 and then 0.015.
  if (!IsDecimalText(porc)) return 0;
  return std::strtod(porc.c_str(), nullptr) / 100 / 100;
}

// The library's test for two distinct factors when it merges a composite
// concept's codes: a relative tolerance of 1e-9 (of 1e-9 itself below 1).
bool Distinct(double a, double b) {
  // At 2000 the tolerance is 0.000002, so 2000 and 2000.000001 count as one factor, while 2000 and
  // 2000.00001 are two.
  return std::fabs(a - b) > 1e-9 * std::max({1.0, std::fabs(a), std::fabs(b)});
}

bool Close(double a, double b) { return !Distinct(a, b); }

double FactorOf(const ExplainedLine& l) { return l.lookup && l.lookup->found ? l.lookup->factor : 0; }

// `source` tells which code a line came from: 1 or 2 for the two codes of a composite concept, 0
// for a simple one.
std::vector<ExplainedLine> LinesOf(const WatchedQuery& q, const std::string& code, int source) {
  std::vector<ExplainedLine> out;
  for (const WatchedRow& r : q.rows) {
    ExplainedLine l;
    l.code = code;
    l.source = source;
    l.date = r.date;
    l.quantity = r.quantity;
    // The window is not worked out from the dates here: a row the library made a lookup for is
    // taken as inside, one without as outside.
    l.in_window = r.lookup.has_value();
    l.lookup = r.lookup;
    if (!l.in_window) l.outcome = LineOutcome::kOutside, l.note = "outside the window, not paid";
    out.push_back(std::move(l));
  }
  return out;
}

// One dated entry as the library keeps it: its factor and quantity, and
// the line they came from last.
struct Entry {
  std::string date;
  // Not owned: it points into the vector of lines, and changes when a row of the second code takes
  // the entry over.
  ExplainedLine* line = nullptr;
  double factor = 0, quantity = 0;
};

// Inserted after the entries of the same date, as the library's queue does.
void InsertEntry(std::vector<Entry>& entries, ExplainedLine& l) {
  // Dates are YYYY-MM-DD, so comparing them as text orders them by time. upper_bound lands past
  // equal dates, which keeps rows of one date in the order they were read.
  auto at = std::upper_bound(entries.begin(), entries.end(), l.date,
                             [](const std::string& d, const Entry& e) { return d < e.date; });
  entries.insert(at, Entry{l.date, &l, FactorOf(l), l.quantity});
}

std::string RowName(const ExplainedLine& l) {
  return "the " + l.code + " row of quantity " + Num(l.quantity);
}

// The second code's rows meet the first entry of their date, or make it.
void MergeSecondCode(std::vector<Entry>& entries, std::vector<ExplainedLine>& lines) {
  // Needs `entries` sorted by date and already holding the first code's rows. An entry made here
  // can itself be met by a later second-code row of that date: with factors 5 and then 7, the 7
  // takes the entry over.
  for (ExplainedLine& l : lines) {
    if (l.source != 2 || !l.in_window) continue;
    // lower_bound gives the first of several entries of a date, so further first-code rows of that
    // date are left as they are.
    auto at = std::lower_bound(entries.begin(), entries.end(), l.date,
                               [](const Entry& e, const std::string& d) { return e.date < d; });
    if (at == entries.end() || at->date != l.date) {
      InsertEntry(entries, l);
      l.note = "the first code has no row on this date";
      continue;
    }
    const double factor = FactorOf(l);
    // Bound before the entry changes hands, so that the notes still name the line that held it.
    ExplainedLine& held = *at->line;
    // Both tests are needed: Distinct alone would let a smaller factor win, and the greater-than
    // alone one that is greater by less than the tolerance, such as 100.00000001 against 100.
    if (Distinct(factor, at->factor) && factor > at->factor) {
      held.outcome = LineOutcome::kReplaced;
      held.note = "replaced by " + RowName(l) + " (its factor " + Num(factor) + " is greater than " +
                  Num(at->factor) + ")";
      l.note = "kept: its factor " + Num(factor) + " is greater than the " + Num(at->factor) +
               " of " + RowName(held);
      at->line = &l, at->factor = factor, at->quantity = l.quantity;
    } else {
      l.outcome = LineOutcome::kNotKept;
      l.note = factor < at->factor   ? "not kept: its factor " + Num(factor) + " is below the " +
                                         Num(at->factor) + " of " + RowName(held)
               : factor == at->factor ? "not kept: its factor " + Num(factor) + " equals that of " +
                                          RowName(held) + ", and an equal factor never replaces"
                                      : "not kept: its factor " + Num(factor) + " counts as equal to the " +
                                          Num(at->factor) + " of " + RowName(held) +
                                          " (within 1e-9), and an equal factor never replaces";
    }
  }
}

std::string Joined(const std::string& a, const std::string& b) {
  return a.empty() ? b : b.empty() ? a : a + "; " + b;
}

// The records the library attempted, given to the entries in their order:
// one for each entry whose scaled value is above 0. `mismatch` says where
// the records do not follow from the entries.
void WriteEntries(const std::vector<Entry>& entries, const std::vector<WatchedRecord>& records,
                  double k, const std::string& porc, std::string& mismatch) {
  // `j` moves on only when a record is matched, so an entry without a record does not use up the
  // record of the next one. If the run wrote just the second of two entries, the first becomes
  // kUnmatched and the second still finds its record.
  std::size_t j = 0;
  for (const Entry& e : entries) {
    ExplainedLine& l = *e.line;
    // The sign of the product decides: a factor of 2000 with a multiplier of 0.015 gives 30 and
    // expects a record. The negated form also takes a NaN as unpaid. The causes are tried from the
    // lookup to the percentage, so a missing factor is named even when the percentage is 0 as
    // well.
    if (!(e.factor * k > 0)) {
      if (!l.lookup || !l.lookup->found) {
        l.outcome = LineOutcome::kNoFactor;
        l.note = Joined(l.note, fmt::format("no row of table {} for {}: factor 0, not paid",
                                            l.lookup ? l.lookup->table : std::string(),
                                            l.lookup ? Num(l.lookup->quantity) : ""));
      } else if (e.factor <= 0) {
        l.outcome = LineOutcome::kFactorNothing;
        l.note = Joined(l.note, "factor " + Num(e.factor) + " pays nothing");
      } else {
        l.outcome = LineOutcome::kPercentage;
        l.note = Joined(l.note, "the percentage (Dtj:Porc \"" + porc + "\") pays nothing");
      }
      continue;
    }
    // Date and quantity are compared exactly, and `mismatch` keeps the first disagreement, from
    // which later ones may follow.
    if (j >= records.size() || records[j].date != e.date || records[j].quantity != e.quantity) {
      if (mismatch.empty())
        mismatch = j >= records.size()
                       ? "no record was written for the entry of " + e.date + " (quantity " +
                             Num(e.quantity) + ")"
                       : "record " + Num(records[j].number) + " (" + records[j].date + ", quantity " +
                             Num(records[j].quantity) + ") was written where the entry of " + e.date +
                             " (quantity " + Num(e.quantity) + ") stands";
      l.outcome = LineOutcome::kUnmatched;
      l.note = Joined(l.note, "no record the run wrote follows from it");
      continue;
    }
    const WatchedRecord& r = records[j++];
    l.number = r.number;
    l.value = r.value;
    l.refusal = r.error;
    l.paid = r.error.empty();
    l.outcome = l.paid ? LineOutcome::kPaid : LineOutcome::kRefused;
    if (!l.paid)
      l.note = Joined((r.number > 0 ? "record " + Num(r.number) : std::string("its record")) +
                          " refused by the database (" + r.error + ")",
                      l.note);
  }
  if (j < records.size() && mismatch.empty())
    mismatch = std::to_string(records.size() - j) + " record(s) written from no entry, the first " +
               Num(records[j].number) + " (" + records[j].date + ")";
}

// The settings and variables as the library keeps them: text fields of 20
// characters.
constexpr std::size_t kTextField = 20;

UsedSetting Used(const std::string& label, const std::string& value, bool cut = true) {
  UsedSetting u{label, cut ? AsStored(value, kTextField) : value, {}};
  // `defined` stays empty unless the cut changed the text, and UsedText relies on that: a text of
  // 25 characters is told by its first 20 with the full one beside it.
  if (u.value != value) u.defined = value;
  return u;
}

// Why an employee who was reached by a grouping row did not pass.
std::string FilterReason(const WatchedEmployee& e, const BatchKey& batch) {
  // Each filter that fails adds its reason, so an employee of another payroll type who is also
  // excluded gets both.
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
  // Adds to what `t` already holds, so the caller passes a fresh tally; refused records are left
  // out.
  for (const WatchedRecord& r : records)
    if (r.error.empty()) ++t.records, t.value += r.value;
}

}  // namespace

// A code EMP does not hold is no failure: the answer is true with `found` false and `e` unchanged.
// False is kept for a statement that failed.
bool ReadEmployee(Connection& db, const std::string& code, bool& found, WatchedEmployee& e,
                  ErrorState& err) {
  std::unique_ptr<Statement> st = db.Prepare(
      "SELECT NOMBRE, FECHA_INGRESO, TIPO_NOM, CLASE_NOM, EXCLUIDO FROM EMP WHERE CODIGO = " +
          db.Placeholder(1),
      err);
  const Value params[] = {Value{std::string(RTrim(code))}};
  if (!st || !st->Run(params, err)) return false;
  found = st->Step(err);
  if (!err.ok()) return false;
  if (found) {
    e.name = Trim(TextOf(st->Column(0)));
    // Ten characters keep the date and drop a time after it: "2024-03-01 00:00:00" becomes
    // "2024-03-01".
    e.start_date = TextOf(st->Column(1)).substr(0, 10);
    e.tipo = Trim(TextOf(st->Column(2)));
    e.clase = Trim(TextOf(st->Column(3)));
    e.excluded = TextOf(st->Column(4));
    while (st->Step(err)) {
    }
  }
  return err.ok();
}

bool ReadEmployeeRecords(Connection& db, const BatchKey& batch, const std::string& code,
                         std::vector<WatchedRecord>& records, ErrorState& err) {
  std::unique_ptr<Statement> st =
      db.Prepare("SELECT CONSECUTIVO, CONCEPTO, FECHA, CANTIDAD, VALOR FROM NVN" +
                     BatchCondition(db) + " AND EMPLEADO = " + db.Placeholder(7),
                 err);
  std::vector<Value> params = BatchValues(batch);
  params.emplace_back(std::string(RTrim(code)));
  if (!st || !st->Run(params, err)) return false;
  // Cleared once the query has run, so a failure before this point leaves the caller's records as
  // they were. They are returned lowest number first, which ReadCensus needs to take the ends of
  // the list as the employee's number range.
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
  // Put in order here: asked of the engine, an order by number would walk
  // the whole batch on its key (PostgreSQL plans a cursor for its first
  // rows) where one pass over the table finds the employee's few.
  std::sort(records.begin(), records.end(),
            [](const WatchedRecord& a, const WatchedRecord& b) { return a.number < b.number; });
  return err.ok();
}

// `in_place` and `batch_in_place` describe the batch before the run; what the run did comes from
// `w`. A watch that saw no run will do when `employee` is empty, as the answer is then given
// early.
Explanation Explain(const EmployeeWatch& w, const BatchKey& batch, const std::string& code,
                    const std::optional<WatchedEmployee>& employee,
                    const std::vector<WatchedRecord>& in_place, bool batch_in_place) {
  Explanation x;
  x.employee = Trim(code);
  x.numbers = !w.focused()        ? RecordNumbers::kRun
              : w.numbers_known() ? RecordNumbers::kBatchInPlace
                                  : RecordNumbers::kUnknown;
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
  // The record as the run fetched it is preferred, since the library worked from that one.
  const WatchedEmployee& emp = w.employee ? *w.employee : *employee;

  bool selected = false;
  std::string first_reason;  // why the first grouping row did not select
  // The reaches are in the order the library walked them, so the first traced one is what selected
  // the employee, and later traced ones are told as already reached.
  for (const WatchedReach& r : w.reaches) {
    const WatchedMaster& m = w.masters[r.master];
    SelectionStep s{m.code, m.concept_code, m.grouping, m.data, r.trade, false, {}};
    std::string reason;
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
      // Unread masters had no grouping read, so they are not counted: 12 masters with 2 unread are
      // told as 10.
      x.answer = x.employee + " was not selected: no grouping row (OGR) of the " +
                 std::to_string(w.masters.size() - x.unread_masters.size()) +
                 " master rows read names the employee.";
    } else {
      x.answer = x.employee + " was not selected: " + first_reason + ".";
    }
    // Records in place outweigh the selection: the status is kPaid while the answer still says why
    // the run did not select the employee.
    if (!x.in_place.empty()) x.status = ExplainStatus::kPaid;
  }

  // The settings as the run used them.
  if (w.passed) x.concept_code = w.concept_code;
  x.concept_description = w.concept_description;
  x.period_start = w.period_start;
  x.period_end = w.period_end;
  x.start_date = emp.start_date;
  // The later of the two dates opens the window: a period from 2024-03-01 and a start on
  // 2024-03-16 give 2024-03-16. An empty start date sorts before the others and leaves the
  // period's.
  x.window_from = std::max(w.period_start, emp.start_date);
  x.window_to = w.period_end;
  // The percentage is kept whole, matching the uncut text that Multiplier reads below; the other
  // variables are cut to the library's field size.
  for (const auto& [name, value] : w.variables) x.variables.push_back(Used(name, value, name != "Dtj:Porc"));
  auto used = [&](std::string_view name) {
    for (const UsedSetting& v : x.variables)
      if (v.label == name) return v;
    return UsedSetting{std::string(name), {}, {}};
  };
  x.index = Used("NVDJ:INDICESTRUC", ValueOf(w.settings, "NVDJ:INDICESTRUC"));
  const std::string porc = ValueOf(w.variables, "Dtj:Porc");
  const double k = Multiplier(porc);
  // Blanks at the end and letter case do not count, so "c " is composite. Another text, or none,
  // is taken as simple.
  x.composite = AsciiUpper(RTrim(used("Dtj:TipoTabla").value)) == "C";
  if (w.passed) {
    auto labelled = [&](const std::string& label, std::string_view name) {
      UsedSetting u = used(name);
      u.label = label;
      return u;
    };
    x.settings.push_back(labelled("Table (Dtj:Tabla)", "Dtj:Tabla"));
    UsedSetting type = labelled("Table type (Dtj:TipoTabla)", "Dtj:TipoTabla");
    type.value += x.composite ? " (composite)" : " (simple)";
    x.settings.push_back(type);
    x.settings.push_back({"Percentage (Dtj:Porc)", porc + " (factor x " + Num(k) + ")", {}});
    if (x.composite) {
      for (const char* v : {"Dtj:CodigoNVDJ1", "Dtj:Tabla1", "Dtj:CodigoNVDJ2", "Dtj:Tabla2"})
        if (Find(w.variables, v)) x.settings.push_back(used(v));
    } else {
      x.settings.push_back(labelled("Novelty code (Dtj:CodigoNVDJ)", "Dtj:CodigoNVDJ"));
    }
    UsedSetting index = x.index;
    index.label = "Structure index (NVDJ:INDICESTRUC)";
    x.settings.push_back(index);
    x.settings.push_back({"Start date (EMP.FECHA_INGRESO)", emp.start_date.empty() ? "none" : emp.start_date, {}});
    x.settings.push_back({"Window", x.window_from + " to " + x.window_to +
                                        (x.window_from > x.window_to ? " (empty)" : ""), {}});
  }

  // The lines, and the entries the library made of them.
  std::vector<Entry> entries;
  if (x.composite) {
    for (std::size_t q = 0; q < 2 && q < w.queries.size(); ++q) {
      auto l = LinesOf(w.queries[q], used(q == 0 ? "Dtj:CodigoNVDJ1" : "Dtj:CodigoNVDJ2").value,
                       static_cast<int>(q) + 1);
      // Both sets of lines go in before an entry points at one, as an insert may move the vector's
      // elements.
      x.lines.insert(x.lines.end(), l.begin(), l.end());
    }
  } else if (!w.queries.empty()) {
    x.lines = LinesOf(w.queries[0], used("Dtj:CodigoNVDJ").value, 0);
  }
  for (ExplainedLine& l : x.lines)
    if (l.in_window && l.source != 2) InsertEntry(entries, l);
  if (x.composite) MergeSecondCode(entries, x.lines);
  WriteEntries(entries, w.records, k, porc, x.mismatch);
  if (x.composite) {
    // Shown by date; the entries point into the lines, so they go first.
    entries.clear();
    // Stable, so that on one date the rows of the first code stay ahead of the second's.
    std::stable_sort(x.lines.begin(), x.lines.end(),
                     [](const ExplainedLine& a, const ExplainedLine& b) { return a.date < b.date; });
  }
  x.records = w.records;
  Tallies(w.records, x.now);
  for (const WatchedRecord& r : w.records) x.refused += r.error.empty() ? 0 : 1;
  for (const ExplainedLine& l : x.lines) {
    if (l.paid) x.lines_value += l.value;
    if (l.in_window) continue;
    // Rows are counted here and dates gathered apart: three rows on two dates give a count of 3
    // and, after the sort and unique below, two dates.
    ++x.outside.count;
    if (x.outside.first.empty() || l.date < x.outside.first) x.outside.first = l.date;
    if (l.date > x.outside.last) x.outside.last = l.date;
    x.outside.dates.push_back(l.date);
  }
  std::sort(x.outside.dates.begin(), x.outside.dates.end());
  x.outside.dates.erase(std::unique(x.outside.dates.begin(), x.outside.dates.end()), x.outside.dates.end());

  // The batch in place against the batch now, per concept and date.
  std::map<std::pair<std::string, std::string>, DateDifference> by_date;
  // A key found on one side only keeps an empty tally on the other, so a date the run no longer
  // writes shows as its records against 0. The map also puts the differences in order of concept
  // and date.
  for (const WatchedRecord& r : in_place) {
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
  // Without a batch in place there is nothing to differ from. Values are compared by Close, as
  // sums of doubles added in another order may differ in their last digits.
  if (batch_in_place)
    for (auto& [key, d] : by_date)
      if (d.in_place.records != d.now.records || !Close(d.in_place.value, d.now.value))
        x.differences.push_back(d);
  // Numbers are taken from the batch in place only while the run writes
  // what it holds for the employee, none refused (a refused add takes a
  // number the batch does not show): a batch the inputs no longer give
  // says the employees before this one may write otherwise now too.
  if (x.numbers == RecordNumbers::kBatchInPlace && (x.changed() || x.refused > 0)) {
    x.numbers = RecordNumbers::kUnknown;
    for (ExplainedLine& l : x.lines) l.number = 0;
    for (WatchedRecord& r : x.records) r.number = 0;
  }

  if (w.passed) {
    const std::string how = "selected by master row " + x.master + " (concept " + x.concept_code +
                            ", grouping " + x.grouping + "/" + x.data + ")";
    // Records in place are enough for kPaid even when this run wrote none; the answer then tells 0
    // records.
    if (x.now.records > 0 || !x.in_place.empty()) {
      x.status = ExplainStatus::kPaid;
      x.answer = x.employee + " was " + how + ": " + std::to_string(x.now.records) + " record" +
                 (x.now.records == 1 ? "" : "s") + ", total " + Num(x.now.value) +
                 (x.refused > 0 ? " (and " + std::to_string(x.refused) + " refused by the database)" : "") +
                 ".";
    } else {
      x.status = ExplainStatus::kNothingPaid;
      std::string why;
      std::size_t rows = 0, inside = 0;
      for (const ExplainedLine& l : x.lines) ++rows, inside += l.in_window ? 1 : 0;
      std::string refused;
      for (const WatchedQuery& q : w.queries)
        if (!q.error.empty() && refused.empty()) refused = q.error;
      std::string record_refusal;
      for (const WatchedRecord& r : w.records)
        if (!r.error.empty() && record_refusal.empty()) record_refusal = r.error;
      // The first cause that holds is told, so the order matters: with no rows `inside` is 0 as
      // well, and the window must not be blamed for it. No record was taken on this path, so
      // x.refused counts the whole of the attempts, which is why the text can say "all".
      if (x.refused > 0)
        why = "the database refused " +
              (x.refused == 1 ? std::string("its record") : "all " + std::to_string(x.refused) + " of its records") +
              " (" + record_refusal + ")";
      else if (!refused.empty())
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

// The size counts single-byte characters, not UTF-8 bytes: twenty letters with one ñ among them
// are 21 bytes of UTF-8 but 20 here, and stay whole. Cutting the single-byte form cannot split a
// character.
std::string AsStored(const std::string& utf8, std::size_t size) {
  std::string single = Utf8ToCp1252(utf8);
  if (single.size() <= size) return utf8;
  single.resize(size);
  return Cp1252ToUtf8(single);
}

// Relies on `dates` being sorted and without repeats, as Explain leaves them. Up to three are
// listed; from four on, the first and last are given with the count.
std::string OutsideDates(const OutsideRows& o) {
  if (o.dates.empty()) return "";
  if (o.dates.size() <= 3) {
    std::string out = o.dates[0];
    for (std::size_t i = 1; i < o.dates.size(); ++i) out += ", " + o.dates[i];
    return out;
  }
  return fmt::format("{} to {} ({} dates)", o.first, o.last, o.dates.size());
}

std::string UsedText(const UsedSetting& s) {
  if (s.defined.empty()) return s.value;
  // The 20 in the wording must follow kTextField, the size Used cuts to.
  return s.value + " (the first 20 characters of \"" + s.defined + "\")";
}

std::string NumbersText(const Explanation& x) {
  switch (x.numbers) {
    case RecordNumbers::kRun: return {};
    case RecordNumbers::kBatchInPlace:
      return "Record numbers are those of the batch in place, which hold while the employees "
             "before this one write what they wrote (--whole-run numbers them anew).";
    case RecordNumbers::kUnknown:
      return "Record numbers are not shown: they follow the records of every employee before this "
             "one, which this explanation did not run, and the batch in place does not tell them "
             "(not written, not numbered one after another, or written from other inputs; "
             "--whole-run gives them).";
  }
  return {};
}

std::string MethodText(const Explanation& x) {
  // An empty reason means the run was focused. "asked for" must stay the very text ExplainEmployee
  // sets for a whole run on request, or that choice would be worded as a reason.
  if (x.whole_run_why.empty() || x.whole_run_why == "asked for") return {};
  return "Explained by a dry run of the whole period: " + x.whole_run_why +
         ", so a run focused on the employee could differ.";
}

// With no default in the switch, a compiler that checks enums can point at an outcome left without
// a name; the empty text after it is for a value outside these cases.
const char* OutcomeName(LineOutcome outcome) {
  switch (outcome) {
    case LineOutcome::kPaid: return "paid";
    case LineOutcome::kRefused: return "refused";
    case LineOutcome::kOutside: return "outside_window";
    case LineOutcome::kNoFactor: return "no_factor";
    case LineOutcome::kFactorNothing: return "factor_pays_nothing";
    case LineOutcome::kPercentage: return "percentage_pays_nothing";
    case LineOutcome::kReplaced: return "replaced";
    case LineOutcome::kNotKept: return "not_kept";
    case LineOutcome::kUnmatched: return "unmatched";
  }
  return "";
}

}  // namespace zorve::host
