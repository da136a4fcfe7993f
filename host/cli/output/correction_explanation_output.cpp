/*
 * Renders one employee's part in a batch of corrections twice over: as sentences and tables for a
 * terminal, and as one JSON document. Both walk the same periods and lines; the text tidies and
 * groups its amounts, while the JSON gives plain numbers and tidies only what is left. Whether
 * anything remains to correct is decided by AnyLeft for both, so the closing sentence and the JSON
 * flag agree. Each period ends with the ordinary explanation from explain_output, appended as text
 * or nested as an object.
 */
#include "host/cli/output/correction_explanation_output.h"

#include <fmt/core.h>

#include <cmath>
#include <nlohmann/json.hpp>

#include "contracts/text.h"
#include "host/cli/output/explain_output.h"
#include "host/cli/output/terminal_text.h"
#include "host/cli/output/text_table.h"
#include "host/report/number_grouping.h"
#include "host/runtime/correction/correction.h"

namespace zorve::cli {

namespace {

using host::CorrectedFigures;
using host::CorrectedLine;
using host::CorrectedPeriodExplanation;

// A figure that is a sum of differences: what is within a billionth of 0
// (as the correction compares) is 0.
double Tidy(double v) { return std::fabs(v) <= 1e-9 ? 0.0 : v; }

// Whether a correction now would write anything for the period: some line
// left within a billionth neither in quantity nor in value.
bool AnyLeft(const CorrectedPeriodExplanation& p) {
  // Asked line by line, not of the period's sum: one line left with 5 and another with -5 add up
  // to 0, yet both are still to correct. A figure that is not a number also counts as left, since
  // Tidy passes it through and it compares unequal to 0.
  for (const CorrectedLine& l : p.lines)
    if (Tidy(l.left_quantity()) != 0 || Tidy(l.left_value()) != 0) return true;
  return false;
}

// Tidied before grouping, so a residue such as -0.0000000003 is formatted as 0 and brings no minus
// sign along.
std::string Num(double v) { return host::GroupedNumber(Tidy(v)); }
std::string T(const std::string& s) { return TerminalSafe(s); }

std::string Records(std::int64_t n) {
  return host::GroupedCount(n) + (n == 1 ? " record" : " records");
}

std::string Figures(const CorrectedFigures& f) {
  return Records(f.records) + ", total " + Num(f.value);
}

// JSON has no notation for infinity or NaN; such a figure is held as null.
nlohmann::json Number(double v) { return std::isfinite(v) ? nlohmann::json(v) : nlohmann::json(); }

nlohmann::json FiguresJson(const CorrectedFigures& f) {
  return {{"records", f.records}, {"quantity", Number(f.quantity)}, {"value", Number(f.value)}};
}

// The sentence under the table: where each figure comes from, and what is
// left to correct.
std::string Totals(const CorrectedPeriodExplanation& p) {
  std::string out = "The closed batch paid " + Figures(p.closed);
  // Left out when there are no such records, so the sentence then has three parts instead of four.
  if (p.elsewhere.records > 0)
    out += "; its corrections in other batches " + Figures(p.elsewhere);
  out += "; this batch corrects " + Figures(p.here) + "; the inputs now give " +
         Figures(p.due) + ".\n";
  if (!AnyLeft(p))
    return out + "Nothing is left to correct: what was paid and this batch add up to what is "
                 "due now.\n";
  // The amount can read 0 here: AnyLeft also says yes when only a quantity is left, or when the
  // lines' values cancel out.
  return out + "Left to correct: " + Num(p.left_value()) +
         " (the inputs changed since; zorve correct writes it into a batch that is neither "
         "approved nor closed).\n";
}

}  // namespace

std::string CorrectionExplanationText(const host::CorrectionExplanation& x,
                                      const std::string& title, bool all_rows) {
  std::string name;
  // Each period has its own explanation, and the name may be empty in some; the first one that has
  // it serves the heading. With none, the parentheses are dropped as well.
  for (const CorrectedPeriodExplanation& p : x.periods)
    if (name.empty()) name = p.explained.explanation.name;
  std::string out = "Employee " + T(x.employee);
  if (!name.empty()) out += " (" + T(name) + ")";
  out += ", " + T(title) + ": a batch of corrections of ";
  for (std::size_t i = 0; i < x.periods.size(); ++i)
    out += (i ? ", " : "") + host::BatchText(x.periods[i].corrected);
  out += ".\n";
  for (const CorrectedPeriodExplanation& p : x.periods) {
    out += "\nCorrections of " + host::BatchText(p.corrected) + " (remark \"" + T(p.remark) +
           "\"), per concept and date: paid (the closed batch and its corrections in other "
           "batches), what this batch corrects, what the inputs give now, and what is left:\n";
    if (p.lines.empty()) {
      out += "  none: the employee was neither paid in that batch nor is due anything now.\n";
    } else {
      // True marks a right-aligned column. The nine flags, the heading, the line rows and the
      // total row must keep the same number and order of cells.
      TextTable t({false, false, true, true, true, true, true, true, true});
      t.Add({"Concept", "Date", "Quantity paid", "Paid", "Quantity here", "This batch",
             "Quantity due", "Due now", "Left"});
      // The last cell shows the value left and not the quantity, so a line that lacks quantity
      // alone reads 0 while the sentence under the table still says something is left.
      for (const CorrectedLine& l : p.lines)
        t.Add({T(l.concept_code), T(l.date), Num(l.paid_quantity()), Num(l.paid_value()),
               Num(l.here.quantity), Num(l.here.value), Num(l.due.quantity), Num(l.due.value),
               Num(l.left_value())});
      // Paid is the closed batch plus its corrections in other batches: 100 closed and 5 elsewhere
      // give 105.
      t.Add({"Total", "", Num(p.closed.quantity + p.elsewhere.quantity),
             Num(p.closed.value + p.elsewhere.value), Num(p.here.quantity), Num(p.here.value),
             Num(p.due.quantity), Num(p.due.value), Num(p.left_value())});
      for (std::size_t i = 0; i < t.rows(); ++i) out += "  " + t.Line(i) + "\n";
    }
    out += Totals(p);
    out += "\nAs the inputs give it now, in " + host::BatchTitle(p.corrected) + ":\n";
    out += ExplanationText(p.explained.explanation, host::BatchTitle(p.corrected), all_rows);
  }
  return out;
}

std::string CorrectionExplanationJson(const host::CorrectionExplanation& x,
                                      const std::string& title, bool all_rows) {
  nlohmann::json j;
  j["batch"] = title;
  j["employee"] = x.employee;
  j["corrections"] = true;
  nlohmann::json periods = nlohmann::json::array();
  for (const CorrectedPeriodExplanation& p : x.periods) {
    nlohmann::json lines = nlohmann::json::array();
    // The parts of what was paid are given apart as well as together. Only the left figures are
    // tidied: they are differences, where a rounding residue would look like work still to do.
    for (const CorrectedLine& l : p.lines)
      lines.push_back({{"concept", l.concept_code},
                       {"date", l.date},
                       {"closed", FiguresJson(l.closed)},
                       {"elsewhere", FiguresJson(l.elsewhere)},
                       {"paid", {{"quantity", Number(l.paid_quantity())},
                                 {"value", Number(l.paid_value())}}},
                       {"this_batch", FiguresJson(l.here)},
                       {"due", FiguresJson(l.due)},
                       {"left", {{"quantity", Number(Tidy(l.left_quantity()))},
                                 {"value", Number(Tidy(l.left_value()))}}}});
    // ExplanationJson returns text; parsing it nests the explanation as an object instead of a
    // quoted string. Its dump has already replaced invalid UTF-8, so a badly encoded name does not
    // make the parse throw.
    periods.push_back(
        {{"batch", host::BatchText(p.corrected)},
         {"remark", p.remark},
         {"lines", lines},
         {"left_to_correct", AnyLeft(p)},
         {"totals",
          {{"closed", FiguresJson(p.closed)},
           {"elsewhere", FiguresJson(p.elsewhere)},
           {"this_batch", FiguresJson(p.here)},
           {"due", FiguresJson(p.due)},
           {"left", Number(Tidy(p.left_value()))}}},
         {"explanation", nlohmann::json::parse(ExplanationJson(
                             p.explained.explanation, host::BatchTitle(p.corrected), all_rows))}});
  }
  j["corrects"] = periods;
  // The replace handler puts U+FFFD in place of invalid UTF-8; the default handler would throw and
  // lose the whole document. Non-ASCII text is written as it is, not as escapes.
  return j.dump(2, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
}

}  // namespace zorve::cli
