/*
 * Turns an explanation into rows of text that each start with the kind of thing they tell, and
 * uses them to check that a focused run and a whole run explain an employee alike. ExplanationRows
 * gives the rows in a fixed order, so that equal explanations give equal lists. ExplainBothWays
 * makes both explanations and compares their rows, with the record numbers on both sides or on
 * neither.
 */
#include "support/explanation_rows.h"

#include <fmt/core.h>

#include <gtest/gtest.h>

#include <regex>

namespace zorve::testing {

namespace {

// The dash keeps the column, so rows without numbers still match field by field.
std::string Number(double n, bool numbers) { return numbers ? fmt::format("{}", n) : "-"; }

// Notes can carry a record number inside their text, so it is taken out there too: "record 12
// refused" becomes "its record refused", and other text stays as it is.
std::string Note(const std::string& note, bool numbers) {
  if (numbers) return note;
  static const std::regex record("record [0-9]+ refused");
  return std::regex_replace(note, record, "its record refused");
}

}  // namespace

std::vector<std::string> ExplanationRows(const host::Explanation& x, bool numbers) {
  std::vector<std::string> rows;
  rows.push_back(fmt::format("status {} | {} | {}", static_cast<int>(x.status), x.name, x.answer));
  for (const host::SelectionStep& s : x.selection)
    rows.push_back(fmt::format("selection {} {} {}/{} {} {} | {}", s.master, s.concept_code,
                               s.grouping, s.data, s.trade, s.selected, s.outcome));
  for (const std::string& m : x.unread_masters) rows.push_back("unread " + m);
  rows.push_back(fmt::format("concept {} {} {} {}/{} composite {} window {} {} start {}",
                             x.concept_code, x.concept_description, x.master, x.grouping, x.data,
                             x.composite, x.window_from, x.window_to, x.start_date));
  for (const host::UsedSetting& s : x.settings)
    rows.push_back(fmt::format("setting {} = {} ({})", s.label, s.value, s.defined));
  for (const host::UsedSetting& s : x.variables)
    rows.push_back(fmt::format("variable {} = {} ({})", s.label, s.value, s.defined));
  rows.push_back(fmt::format("index {} ({})", x.index.value, x.index.defined));
  for (const host::ExplainedLine& l : x.lines) {
    // A line without a lookup says "none", so a lookup on one side alone shows as a difference.
    std::string lookup = "none";
    if (l.lookup)
      lookup = fmt::format("{} {} {} {}..{} {}", l.lookup->table, l.lookup->quantity,
                           l.lookup->found, l.lookup->from, l.lookup->to, l.lookup->factor);
    rows.push_back(fmt::format("line {} {} {} {} in {} [{}] {} paid {} #{} {} refused '{}' | {}",
                               l.code, l.source, l.date, l.quantity, l.in_window, lookup,
                               host::OutcomeName(l.outcome), l.paid, Number(l.number, numbers),
                               l.value, l.refusal, Note(l.note, numbers)));
  }
  rows.push_back(fmt::format("outside {} {} {}", x.outside.count, x.outside.first, x.outside.last));
  for (const host::WatchedRecord& r : x.records)
    rows.push_back(fmt::format("record #{} {} {} {} {} '{}'", Number(r.number, numbers),
                               r.concept_code, r.date, r.quantity, r.value, r.error));
  rows.push_back(fmt::format("now {} {} refused {} lines {} mismatch '{}'", x.now.records,
                             x.now.value, x.refused, x.lines_value, x.mismatch));
  rows.push_back(fmt::format("in place {} {} {}", x.batch_in_place, x.before.records, x.before.value));
  for (const host::DateDifference& d : x.differences)
    rows.push_back(fmt::format("difference {} {} {} {} / {} {}", d.concept_code, d.date,
                               d.in_place.records, d.in_place.value, d.now.records, d.now.value));
  for (const std::string& p : x.problems) rows.push_back("problem " + Note(p, numbers));
  // Log lines are compared as they are, with no number taken out, whatever `numbers` says.
  for (const std::string& t : x.trace) rows.push_back("trace " + t);
  return rows;
}

// The checks are all EXPECT, so after a failure the rest still run and the whole result is still
// returned.
host::ExplainResult ExplainBothWays(host::Session& session, void (*entry)(), const std::string& code) {
  // Index 0 is the focused run and index 1 the whole one.
  host::ExplainResult way[2];
  for (int whole = 0; whole < 2; ++whole) {
    // Called before each run, the second too, so that both are prepared alike.
    session.ResetServices();
    host::ExplainOptions options;
    options.whole_run = whole == 1;
    ErrorState err;
    EXPECT_TRUE(host::ExplainEmployee(session, entry, code, "test", way[whole], err, options))
        << err.text;
  }
  const host::ExplainResult& focused = way[0];
  const host::ExplainResult& whole = way[1];
  EXPECT_EQ(focused.ran, whole.ran);
  EXPECT_EQ(focused.run.outcome, whole.run.outcome) << focused.run.error;
  EXPECT_EQ(whole.explanation.numbers, host::RecordNumbers::kRun);
  // The focused run decides for both sides: if it cannot tell the numbers, they are left out of
  // the whole run's rows as well, since a dash would otherwise stand against a number.
  const bool numbers = focused.explanation.numbers != host::RecordNumbers::kUnknown;
  EXPECT_EQ(ExplanationRows(focused.explanation, numbers), ExplanationRows(whole.explanation, numbers))
      << "focused on " << code << " (numbers " << static_cast<int>(focused.explanation.numbers)
      << ", whole run because '" << focused.explanation.whole_run_why << "')";
  return whole;
}

}  // namespace zorve::testing
