/*
 * Turns the explanation of one employee's pay in a batch into text for a terminal or into one JSON
 * document. The text follows reading order: the answer, warnings and changes against the batch in
 * place, the selection, the concept's settings, the production rows, the records, and the problems
 * logged. Where the text skips an empty section, the JSON gives an empty list or omits the key.
 * Both hide rows outside the window unless `all_rows` is set, and sum them up instead.
 */
#include "host/cli/output/explain_output.h"

#include <fmt/core.h>

#include <cmath>
#include <nlohmann/json.hpp>

#include "host/cli/output/terminal_text.h"
#include "host/report/batch_state_json.h"
#include "host/cli/output/text_table.h"
#include "host/report/number_grouping.h"

namespace zorve::cli {

namespace {

using host::ExplainedLine;
using host::Explanation;
using host::ExplainStatus;

// Figures for a person, grouped by thousands (number_grouping.h); JSON
// keeps them plain.
std::string Num(double v) { return host::GroupedNumber(v); }
std::string T(const std::string& s) { return TerminalSafe(s); }

// With bounds 10 and 20 the cell reads "10 to 20". Without a match it reads "none" for a row in
// the window and stays blank for one outside it, so that "none" points to a row of the period that
// found no range.
std::string Range(const ExplainedLine& l) {
  if (!l.lookup || !l.lookup->found) return l.in_window ? "none" : "";
  return Num(l.lookup->from) + " to " + Num(l.lookup->to);
}

void Lines(const TextTable& t, std::string& out, const std::string& indent = "  ") {
  for (std::size_t i = 0; i < t.rows(); ++i) out += indent + t.Line(i) + "\n";
}

// Infinity and NaN cannot be written in JSON, so they become null.
nlohmann::json Number(double v) { return std::isfinite(v) ? nlohmann::json(v) : nlohmann::json(); }

nlohmann::json RecordJson(const host::WatchedRecord& r) {
  // A number of 0 or less is not a record number and is given as null, so that a program does not
  // look it up.
  nlohmann::json j = {{"number", r.number > 0 ? Number(r.number) : nlohmann::json()},
                      {"concept", r.concept_code},
                      {"date", r.date},             {"quantity", Number(r.quantity)},
                      {"value", Number(r.value)}};
  if (!r.error.empty()) j["refused"] = r.error;
  return j;
}

std::string RowsWord(std::size_t n) { return fmt::format("{} row{}", n, n == 1 ? "" : "s"); }

// The batch in place against the inputs now, and records that do not
// follow from the rows: said before anything else.
void Changes(const Explanation& x, std::string& out) {
  // Comes before the early return, because records can fail to follow from the rows even when the
  // batch in place equals what the inputs give now.
  if (!x.mismatch.empty())
    out += "Warning: the records the run wrote do not follow from the rows it read: " + T(x.mismatch) +
           ".\n";
  if (!x.changed()) return;
  out += fmt::format(
      "The batch in place was written from other inputs: it holds {} record{}, total {}; the inputs "
      "now give {}, total {}. Per date:\n",
      x.before.records, x.before.records == 1 ? "" : "s", Num(x.before.value), x.now.records,
      Num(x.now.value));
  TextTable t({false, false, true, true, true, true, true});
  t.Add({"Concept", "Date", "In place", "Value", "Now", "Value", "Difference"});
  // The difference is now minus in place: 100 in place and 120 now show 20, so a positive figure
  // means the inputs give more than the batch holds.
  for (const host::DateDifference& d : x.differences)
    t.Add({T(d.concept_code), T(d.date), host::GroupedCount(d.in_place.records),
           Num(d.in_place.value), host::GroupedCount(d.now.records), Num(d.now.value),
           Num(d.now.value - d.in_place.value)});
  Lines(t, out);
}

}  // namespace

// These words are the "status" values of the JSON, so changing one changes what programs read.
std::string StatusName(ExplainStatus status) {
  switch (status) {
    case ExplainStatus::kPaid: return "paid";
    case ExplainStatus::kNotInEmp: return "not_in_emp";
    case ExplainStatus::kNotSelected: return "not_selected";
    case ExplainStatus::kNothingPaid: return "nothing_paid";
  }
  // Reached only by a value that has no case. As the switch has no default, compilers can warn
  // when a new enumerator is not handled.
  return "";
}

std::string ExplanationText(const Explanation& x, const std::string& title, bool all_rows) {
  std::string out = "Employee " + T(x.employee);
  if (!x.name.empty()) out += " (" + T(x.name) + ")";
  out += ", " + T(title) + "\n" + T(x.answer) + "\n";
  // For this status the text ends with the answer; all the sections below are skipped. The JSON
  // has no such shortcut.
  if (x.status == ExplainStatus::kNotInEmp) return out;
  Changes(x, out);

  if (!x.selection.empty()) {
    out += "\nGrouping rows that name the employee, in the order the run read them:\n";
    TextTable t({false, false, false, false, false, false});
    t.Add({"Master", "Concept", "Grouping", "Data", "Trade", "Outcome"});
    for (const host::SelectionStep& s : x.selection)
      t.Add({T(s.master), T(s.concept_code), T(s.grouping), T(s.data), T(s.trade), T(s.outcome)});
    Lines(t, out);
  }
  for (const std::string& m : x.unread_masters) out += "Note: " + T(m) + "\n";

  // Empty settings mean there is no concept to describe; the JSON makes its "concept" object under
  // the same test.
  if (!x.settings.empty()) {
    out += "\nConcept " + T(x.concept_code);
    if (!x.concept_description.empty()) out += " (" + T(x.concept_description) + ")";
    out += ", as the run used it:\n";
    TextTable s({false, false});
    for (const host::UsedSetting& u : x.settings) s.Add({T(u.label), T(host::UsedText(u))});
    Lines(s, out);
  }
  if (!x.lines.empty()) {
    out += "\nProduction rows of the period as the run read them:\n";
    TextTable t({false, false, true, true, false, true, true, true, false});
    t.Add({"Date", "Code", "Quantity", "Looked up", "Range", "Factor", "Value", "Record", "Note"});
    // One row stands for all those the loop below skips, so the table still shows that they were
    // read, how many they are and their dates. With `all_rows` they are listed one by one and this
    // row is not added.
    if (!all_rows && x.outside.count > 0)
      t.Add({RowsWord(x.outside.count), "", "", "", "", "", "", "",
             "outside the window, not paid: dated " + T(host::OutsideDates(x.outside))});
    for (const ExplainedLine& l : x.lines) {
      if (!all_rows && !l.in_window) continue;
      // A lookup can be absent, or present without a match. Both give factor 0 for a row in the
      // window, while a row outside it leaves the factor blank unless it is in the window.
      const bool found = l.lookup && l.lookup->found;
      t.Add({T(l.date), T(l.code), Num(l.quantity), l.lookup ? Num(l.lookup->quantity) : "",
             T(Range(l)), l.in_window ? Num(found ? l.lookup->factor : 0) : "",
             l.paid ? Num(l.value) : "", l.paid && l.number > 0 ? Num(l.number) : "", T(l.note)});
    }
    // The value is the sum over the rows, but the count is that of the records, which need not
    // equal the number of rows shown.
    t.Add({"Total", "", "", "", "", "", Num(x.lines_value),
           fmt::format("{} record{}", x.now.records, x.now.records == 1 ? "" : "s"), ""});
    Lines(t, out);
    // Where the numbers come from matters only if there was a record to number, written or
    // refused.
    if (!host::NumbersText(x).empty() && x.now.records + x.refused > 0)
      out += host::NumbersText(x) + "\n";
  }
  // Skipped for an employee who was not selected and has no records. If there are records in spite
  // of that status, they are still told.
  if (x.status != ExplainStatus::kNotSelected || !x.records.empty()) {
    out += fmt::format("\nRecords the run writes now: {}, total {}", x.now.records, Num(x.now.value));
    // The tolerance grows with the total but is never under a billionth: for 2,000,000 it is
    // 0.002, for 0.5 it is 0.000000001. A fixed limit would report plain rounding in large sums as
    // a difference.
    out += std::fabs(x.lines_value - x.now.value) <= 1e-9 * std::max(1.0, std::fabs(x.now.value))
               ? " (the lines' values added up).\n"
               : fmt::format(" (the lines add up to {}).\n", Num(x.lines_value));
  }
  // Not selected and nothing in place: there is nothing to compare, so no sentence. This has to be
  // tested first, or the case would fall into one of the sentences below.
  if (x.status == ExplainStatus::kNotSelected && x.in_place.empty()) {
  } else if (!x.batch_in_place) {
    out += "The batch is not written yet: this is what a run would write.\n";
  } else if (x.differences.empty()) {
    // No differences means the same only because the branch above has already taken the case of no
    // batch in place.
    out += fmt::format("The batch in place holds the same: {} record{}, total {}.\n",
                       x.before.records, x.before.records == 1 ? "" : "s", Num(x.before.value));
  } else {
    out += fmt::format("The batch in place differs (above): {} record{}, total {}.\n",
                       x.before.records, x.before.records == 1 ? "" : "s", Num(x.before.value));
  }
  if (!host::MethodText(x).empty()) out += host::MethodText(x) + "\n";
  if (!x.problems.empty()) {
    out += "\nProblem lines the run logged for the employee:\n";
    for (const std::string& l : x.problems) out += "  " + T(l) + "\n";
  }
  return out;
}

// `state` may be null; the "state" key is then absent and `database` is not used.
std::string ExplanationJson(const Explanation& x, const std::string& title, bool all_rows,
                            const host::BatchStatus* state, std::string_view database) {
  nlohmann::json j;
  j["batch"] = title;
  if (state) j["state"] = host::BatchStateJson(*state, database);
  j["employee"] = x.employee;
  j["name"] = x.name;
  j["status"] = StatusName(x.status);
  j["answer"] = x.answer;
  j["changed"] = x.changed();
  // An empty reason is what marks the focused method, so the reason key appears only with
  // "whole_run".
  j["method"] = x.whole_run_why.empty() ? "focused" : "whole_run";
  if (!x.whole_run_why.empty()) j["whole_run_why"] = x.whole_run_why;
  j["record_numbers"] = x.numbers == host::RecordNumbers::kRun            ? "run"
                        : x.numbers == host::RecordNumbers::kBatchInPlace ? "batch_in_place"
                                                                          : "unknown";
  if (!x.mismatch.empty()) j["mismatch"] = x.mismatch;
  nlohmann::json sel = nlohmann::json::array();
  for (const host::SelectionStep& s : x.selection)
    sel.push_back({{"master", s.master}, {"concept", s.concept_code}, {"grouping", s.grouping},
                   {"data", s.data}, {"trade", s.trade}, {"selected", s.selected},
                   {"outcome", s.outcome}});
  j["selection"] = sel;
  j["unread_masters"] = x.unread_masters;
  if (!x.settings.empty()) {
    nlohmann::json c = {{"code", x.concept_code}, {"description", x.concept_description},
                        {"master", x.master}, {"grouping", x.grouping}, {"data", x.data},
                        {"composite", x.composite}, {"period_start", x.period_start},
                        {"period_end", x.period_end}, {"start_date", x.start_date},
                        {"window_from", x.window_from}, {"window_to", x.window_to}};
    nlohmann::json variables = nlohmann::json::array();
    for (const host::UsedSetting& v : x.variables) {
      nlohmann::json o = {{"name", v.label}, {"value", v.value}};
      // The key is present only when there is something to tell, unlike "value", which each
      // variable has.
      if (!v.defined.empty()) o["defined"] = v.defined;
      variables.push_back(o);
    }
    c["variables"] = variables;
    c["index"] = x.index.value;
    if (!x.index.defined.empty()) c["index_defined"] = x.index.defined;
    j["concept"] = c;
  }
  nlohmann::json lines = nlohmann::json::array();
  for (const ExplainedLine& l : x.lines) {
    // The same filter as in the text, so both list the same rows for the same `all_rows`.
    if (!all_rows && !l.in_window) continue;
    nlohmann::json o = {{"date", l.date}, {"code", l.code}, {"source", l.source},
                        {"quantity", Number(l.quantity)}, {"in_window", l.in_window},
                        {"paid", l.paid}, {"outcome", host::OutcomeName(l.outcome)},
                        {"note", l.note}};
    if (l.lookup) {
      o["lookup"] = {{"table", l.lookup->table}, {"quantity", Number(l.lookup->quantity)},
                     {"found", l.lookup->found}};
      // Without a match the range and factor keys are left out, so that zeros are not taken for a
      // real range.
      if (l.lookup->found) {
        o["lookup"]["from"] = Number(l.lookup->from);
        o["lookup"]["to"] = Number(l.lookup->to);
        o["lookup"]["factor"] = Number(l.lookup->factor);
      }
    }
    // A refused row keeps its value, next to the reason. A row neither paid nor refused has
    // neither "record" nor "value", whereas a null "record" means that the row has no number.
    if (l.paid || !l.refusal.empty()) {
      o["record"] = l.number > 0 ? Number(l.number) : nlohmann::json();
      o["value"] = Number(l.value);
    }
    if (!l.refusal.empty()) o["refused"] = l.refusal;
    lines.push_back(o);
  }
  j["lines"] = lines;
  // Given whether or not the rows are listed; "listed" tells a program if they also stand in
  // "lines", so it does not count them twice.
  j["outside_window"] = {{"count", x.outside.count}, {"first", x.outside.first},
                         {"last", x.outside.last}, {"dates", x.outside.dates},
                         {"listed", all_rows}};
  nlohmann::json recs = nlohmann::json::array();
  for (const host::WatchedRecord& r : x.records) recs.push_back(RecordJson(r));
  j["records"] = recs;
  // "value" adds up the records and "lines_value" the rows. Both are given as they are; the
  // tolerance of the text is not applied here.
  j["totals"] = {{"records", x.now.records}, {"value", Number(x.now.value)}, {"refused", x.refused},
                 {"lines_value", Number(x.lines_value)}};
  j["batch_in_place"] = x.batch_in_place;
  nlohmann::json before = nlohmann::json::array();
  for (const host::WatchedRecord& r : x.in_place) before.push_back(RecordJson(r));
  j["in_place"] = {{"records", before}, {"count", x.before.records}, {"value", Number(x.before.value)}};
  nlohmann::json diff = nlohmann::json::array();
  // Taken as now minus in place, as in the text, but neither rounded nor grouped.
  for (const host::DateDifference& d : x.differences)
    diff.push_back({{"concept", d.concept_code}, {"date", d.date},
                    {"in_place", {{"records", d.in_place.records}, {"value", Number(d.in_place.value)}}},
                    {"now", {{"records", d.now.records}, {"value", Number(d.now.value)}}},
                    {"difference", Number(d.now.value - d.in_place.value)}});
  j["differences"] = diff;
  j["problems"] = x.problems;
  j["trace"] = x.trace;
  // Invalid UTF-8 is replaced instead of making the dump throw. CorrectionExplanationJson parses
  // this string again, so it must remain one complete JSON document.
  return j.dump(2, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
}

}  // namespace zorve::cli
