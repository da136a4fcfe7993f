/*
 * Turns a BatchReport that has already been read into one indented JSON text. ReportJson fills the
 * plain lists itself and takes the nested sections (comparison, outliers, corrections, state) from
 * the helpers above it, which read the report without changing it. Object keys come out in the
 * order they are written here, because ordered_json keeps insertion order. Sums and scores pass
 * through Number, so one that is not finite becomes null and the document stays valid.
 */
#include "host/report/report_json.h"

#include <algorithm>
#include <cmath>
#include <nlohmann/json.hpp>

#include "host/report/batch_state_json.h"
#include "host/report/report_sections.h"

namespace zorve::host {

namespace {

using json = nlohmann::ordered_json;

// JSON has no infinity or NaN.
json Number(double v) { return std::isfinite(v) ? json(v) : json(nullptr); }

// The same six fields name a batch wherever the document refers to one: the report's own, the one
// compared with, those corrected and those the corrections went into. The braces become a JSON
// object only because each inner list is a pair that starts with a string; one entry of another
// shape would turn the whole into an array.
json Key(const BatchKey& k) {
  return {{"tipo", k.tipo}, {"clase", k.clase}, {"ano", k.ano},
          {"mes", k.mes},   {"prd", k.prd},     {"envio", k.envio}};
}

json Groups(const std::vector<GroupChange>& groups) {
  // Starting from json::array() makes an empty list come out as [], where a default json would be
  // written as null.
  json out = json::array();
  for (const GroupChange& g : groups) {
    out.push_back({{"key", g.key},
                   {"before", Number(g.before)},
                   {"after", Number(g.after)},
                   {"change", Number(g.change())},
                   {"records_before", g.records_before},
                   {"records_after", g.records_after},
                   {"in_before", g.in_before},
                   {"in_after", g.in_after}});
  }
  return out;
}

// The fields shared by every list of employees in the comparison. It returns a fresh object, so
// callers can add a key of their own ("why", "status") after these.
json Employee(const EmployeeChange& e) {
  return {{"employee", e.code},
          {"department", e.department},
          {"before", Number(e.before)},
          {"after", Number(e.after)},
          {"change", Number(e.change())}};
}

// Needs the whole report besides the comparison, because the full list of changes is kept in the
// report and not in `c`. ReportJson calls it only when the report has a comparison.
json Comparison(const BatchComparison& c, const BatchReport& r) {
  json changed = json::array(), appeared = json::array(), disappeared = json::array();
  for (const EmployeeChange& e : c.largest_changes) changed.push_back(Employee(e));
  for (const EmployeeChange& e : c.appear) appeared.push_back(Employee(e));
  for (const EmployeeChange& e : c.disappear) {
    json one = Employee(e);
    // "why" is present only when there is a reason to give, so a reader of the JSON must treat the
    // key as optional.
    if (!e.why.empty()) one["why"] = e.why;
    disappeared.push_back(std::move(one));
  }
  // "change" is after minus before: 1200 before and 900 after give -300.
  json out = {{"batch", Key(c.other)},
          {"before", Number(c.before)},
          {"after", Number(c.after)},
          {"change", Number(c.after - c.before)},
          {"records_before", c.records_before},
          {"records_after", c.records_after},
          {"concepts", Groups(c.concepts)},
          {"departments", Groups(c.departments)},
          {"employees",
           {{"changed", c.changed},
            {"unchanged", c.unchanged},
            {"appeared", c.appeared},
            {"disappeared", c.disappeared},
            {"largest_changes", changed},
            {"appear", appeared},
            {"disappear", disappeared}}}};
  // Without changes_kept the key "changes" is left out altogether, which differs from a kept list
  // with no entries, written as [].
  if (r.changes_kept) {
    // Every employee that changed, appeared or disappeared (--changed-only).
    json changes = json::array();
    for (const EmployeeChange& e : r.changes) {
      json one = Employee(e);
      one["status"] = ChangeKindName(e.kind);
      changes.push_back(std::move(one));
    }
    // Relies on "employees" being an object already built above; the new key goes after its other
    // keys.
    out["employees"]["changes"] = std::move(changes);
  }
  return out;
}

json OutliersJson(const BatchReport& r) {
  json employees = json::array(), moved = json::array();
  for (const EmployeeOutlier& e : r.outliers.employees) {
    json reasons = json::array();
    for (const OutlierReason& why : e.reasons) {
      json one = {{"rule", RuleName(why.rule)},
                  {"group", why.group},
                  {"figure", Number(why.figure)}};
      // The fields of a reason depend on its rule: a day outside the pattern has dates and no
      // median, spread or score, and the other rules have those three and no dates. A reader must
      // look at "rule" first.
      if (why.rule == OutlierRule::kDayOutsidePattern) {
        one["dates"] = why.dates;
      } else {
        one["median"] = Number(why.median);
        one["spread"] = Number(why.spread);
        one["score"] = Number(why.score);
      }
      reasons.push_back(std::move(one));
    }
    // A missing earlier value is written as null, which keeps it apart from an earlier value of 0.
    // The same holds for "cause" when it is kNone.
    employees.push_back({{"employee", e.code},
                         {"department", e.department},
                         {"value", Number(e.value)},
                         {"before", e.before ? Number(*e.before) : json(nullptr)},
                         {"distance", Number(e.distance)},
                         {"reasons", reasons},
                         {"cause", e.cause == OutlierCause::kNone ? json(nullptr)
                                                                  : json(CauseName(e.cause))},
                         {"explain", ExplainCommand(r.key, r.target, e.code)}});
  }
  for (const MovedGroup& m : r.outliers.moved) {
    moved.push_back({{"kind", m.kind},
                     {"key", m.key},
                     {"before", Number(m.before)},
                     {"after", Number(m.after)},
                     {"change", Number(m.after - m.before)},
                     {"share", m.share ? Number(*m.share) : json(nullptr)}});
  }
  json causes = json::array();
  for (const CauseGroup& c : r.outliers.causes) {
    causes.push_back({{"cause", CauseName(c.cause)},
                      {"detail", c.detail},
                      {"employees", c.employees},
                      {"effect", Number(c.effect)},
                      {"examples", c.examples}});
  }
  // The counts are the report's own, not the lengths of the arrays beside them. The limits are
  // written from the constants themselves, so the document states the ones this program was built
  // with.
  return {{"employee_count", r.outliers.employee_count},
          {"unexplained_count", r.outliers.unexplained_count},
          {"causes", causes},
          {"employees", employees},
          {"moved", moved},
          {"rules",
           {{"score_limit", kScoreLimit},
            {"min_group", kMinGroup},
            {"rare_day_share", kRareDayShare},
            {"min_pattern_records", kMinPatternRecords},
            {"moved_share", kMovedShare}}}};
}



// What the batch corrects (a batch of corrections), and the corrections
// written for it (a closed batch).
json CorrectionsJson(const CorrectionSection& s) {
  // Concepts and employees have rows of one shape; `name` is the key under which the row's own
  // code is written, "concept" or "employee".
  auto figures = [](const std::vector<CorrectionFigures>& rows, const char* name) {
    json out = json::array();
    for (const CorrectionFigures& f : rows)
      out.push_back({{name, f.key},
                     {"paid", Number(f.paid)},
                     {"due", Number(f.due)},
                     {"difference", Number(f.difference())}});
    return out;
  };
  json corrects = json::array();
  for (const CorrectedBatch& c : s.corrects) {
    // The difference adds the two sums, so `down` must carry its own sign: 500 up and -120 down
    // give 380.
    corrects.push_back({{"batch", Key(c.batch)},
                        {"entries", c.entries},
                        {"records", c.records},
                        {"paid_up", Number(c.up)},
                        {"recovered", Number(c.down)},
                        {"difference", Number(c.up + c.down)},
                        {"concepts", figures(c.concepts, "concept")},
                        {"employees", figures(c.employees, "employee")}});
  }
  json by = json::array();
  for (const CorrectionWritten& w : s.corrected_by) {
    by.push_back({{"into", Key(w.into)},
                  {"entry", w.entry},
                  {"records", w.records},
                  {"value", Number(w.value)},
                  {"first_number", Number(w.first)},
                  {"last_number", Number(w.last)}});
  }
  // Both lists are written even when empty, so the keys can be relied on for any batch.
  return {{"corrects", corrects}, {"corrected_by", by}};
}

// The batch's state with what the report adds: the records' fingerprint and
// the run that wrote them.
json StateJson(const BatchReport& r) {
  // The shared state object comes first and the two keys are then assigned, which would replace a
  // key of the same name in it.
  json state = BatchStateJson(r.lifecycle.status, r.target);
  state["fingerprint"] = r.lifecycle.fingerprint;
  state["written_by_run"] = r.lifecycle.writer;
  return state;
}

}  // namespace

// Lists keep the order in which the report holds them; nothing is sorted or cut here.
std::string ReportJson(const BatchReport& r) {
  json concepts = json::array(), departments = json::array(), days = json::array();
  for (const ConceptTotals& c : r.concepts) {
    concepts.push_back({{"concept", c.concept_code},
                        {"description", c.description},
                        {"employees", c.employees},
                        {"records", c.records},
                        {"value", Number(c.value)}});
  }
  for (const BatchGroup& d : r.departments) {
    departments.push_back({{"department", d.key},
                           {"employees", d.employees},
                           {"records", d.records},
                           {"value", Number(d.value)}});
  }
  for (const DayTotal& d : r.days)
    days.push_back({{"date", d.date}, {"records", d.records}, {"value", Number(d.value)}});
  json problems = json::array();
  for (const ProblemGroup& g : r.run.problems) {
    problems.push_back({{"message", g.message},
                        {"meaning", g.meaning},
                        {"lines", g.lines},
                        {"subjects", g.subjects},
                        {"more_subjects", g.more_subjects},
                        {"employees", g.employees},
                        {"more_employees", g.more_employees}});
  }
  // An object from the start, so a run without facts gives {} and not null. Were a label to come
  // twice, the later value would replace the earlier one.
  json facts = json::object();
  for (const auto& [label, value] : r.run.facts) facts[label] = value;
  // "records_refused" has three meanings to keep apart: null when the number is not known, 0 when
  // none were refused, otherwise the count. "comparison" is null when there was no batch to
  // compare with.
  const json doc = {
      {"database", r.database},
      {"batch", Key(r.key)},
      {"period",
       {{"found", r.period_found},
        {"description", r.period_description},
        {"first_day", r.first_day},
        {"last_day", r.last_day}}},
      {"state", StateJson(r)},
      {"problem_lines", r.run.problem_lines},
      {"problem_groups", problems},
      {"other_problem_lines", r.run.other_problem_lines},
      {"records_refused", r.run.refused ? json(*r.run.refused) : json(nullptr)},
      {"records", r.records},
      {"employees", r.employee_values.size()},
      {"total_value", Number(r.total_value)},
      {"compare_note", r.compare_note},
      {"comparison", r.comparison ? Comparison(*r.comparison, r) : json(nullptr)},
      {"outliers", OutliersJson(r)},
      {"concepts", concepts},
      {"departments", departments},
      {"days", days},
      {"corrections", CorrectionsJson(r.corrections)},
      {"run", {{"id", r.run.run_id}, {"facts", facts}, {"note", r.run.note}}}};
  return doc.dump(2, ' ', false, json::error_handler_t::replace) + "\n";
}

}  // namespace zorve::host
