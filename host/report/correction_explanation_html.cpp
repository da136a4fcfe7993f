/*
 * Writes the page for one employee in a batch of corrections: the head shared with the plain
 * explanation, a header, then one section per corrected batch in the order given. Each section
 * sets what was paid, what this batch corrects and what is due side by side, then embeds
 * ExplanationSections for the corrected period. The page head leaves the body open, and the last
 * line of CorrectionExplanationHtml closes it.
 */
#include "host/report/correction_explanation_html.h"

#include <cmath>

#include "host/report/explain_html.h"
#include "host/report/html_parts.h"
#include "host/report/number_grouping.h"
#include "host/runtime/correction/correction.h"

namespace zorve::host {

namespace {

// A sum of differences within a billionth of 0 is 0, as the correction
// compares.
std::string Num(double v) { return GroupedNumber(std::fabs(v) <= 1e-9 ? 0.0 : v); }

std::string Figures(const CorrectedFigures& f) {
  return GroupedCount(f.records) + (f.records == 1 ? " record" : " records") + ", total " +
         Num(f.value);
}

// `n` counts from 0 and the ids from 1, so the first section is corrects-1, with corrects-1-lines
// and corrects-1-totals inside it.
std::string PeriodSection(const CorrectedPeriodExplanation& p, std::size_t n,
                          const std::string& period_title, bool all_rows) {
  const std::string id = "corrects-" + std::to_string(n + 1);
  std::string body = "<p>Paid: the closed batch and its corrections in other batches; this "
                     "batch: its records whose remark is <code>" + E(p.remark) +
                     "</code>; due now: what the inputs give now.</p>";
  std::vector<std::vector<std::string>> rows;
  bool left = false;
  for (const CorrectedLine& l : p.lines) {
    // Judged line by line on value and quantity: lines of +50 and -50 still count as left although
    // their sum is 0, and so does a quantity without value.
    left = left || std::fabs(l.left_value()) > 1e-9 || std::fabs(l.left_quantity()) > 1e-9;
    rows.push_back({E(l.concept_code), E(l.date), Num(l.paid_quantity()), Num(l.paid_value()),
                    Num(l.here.quantity), Num(l.here.value), Num(l.due.quantity),
                    Num(l.due.value), Num(l.left_value())});
  }
  // Paid joins the closed batch with its corrections elsewhere, as the paragraph above defines it:
  // 100 and 20 show as 120.
  rows.push_back({"Total", "", Num(p.closed.quantity + p.elsewhere.quantity),
                  Num(p.closed.value + p.elsewhere.value), Num(p.here.quantity),
                  Num(p.here.value), Num(p.due.quantity), Num(p.due.value),
                  Num(p.left_value())});
  body += HtmlTable(id + "-lines",
                    {{"Concept", Cell::kCode},
                     {"Date", Cell::kDate},
                     {"Quantity paid", Cell::kNumber},
                     {"Paid", Cell::kNumber},
                     {"Quantity here", Cell::kNumber},
                     {"This batch", Cell::kNumber},
                     {"Quantity due", Cell::kNumber},
                     {"Due now", Cell::kNumber},
                     {"Left", Cell::kNumber}},
                    rows, true);
  body += "<p id=\"" + id + "-totals\">The closed batch paid " + Figures(p.closed);
  if (p.elsewhere.records > 0) body += "; its corrections in other batches " + Figures(p.elsewhere);
  body += "; this batch corrects " + Figures(p.here) + "; the inputs now give " + Figures(p.due) +
          ".</p>";
  // The flag from the lines picks the sentence, not the total printed in it.
  body += left ? "<p class=\"answer\">Left to correct: " + Num(p.left_value()) +
                     " (the inputs changed since).</p>"
               : "<p class=\"note\">Nothing is left to correct.</p>";
  body += "<h3>As the inputs give it now, in " + E(period_title) + "</h3>" +
          ExplanationSections(p.explained.explanation, all_rows);
  return HtmlSection(id, "Corrections of " + BatchText(p.corrected), body);
}

}  // namespace

std::string CorrectionExplanationHtml(const CorrectionExplanation& x, const std::string& title,
                                      bool all_rows) {
  // The first period that has a name supplies it for the whole page; if none has, the code stands
  // alone.
  std::string name;
  for (const CorrectedPeriodExplanation& p : x.periods)
    if (name.empty()) name = p.explained.explanation.name;
  // Kept unescaped, because ExplanationPageHead escapes its title and the header applies E itself;
  // escaping here would do it twice.
  const std::string who = x.employee + (name.empty() ? "" : " (" + name + ")");
  std::string out = ExplanationPageHead("Explanation: " + who + ", " + title);
  out += "<header><h1>Explanation for " + E(x.employee) + "</h1><p class=\"sub\" id=\"batch\">" +
         E(who) + " · " + E(title) + ": a batch of corrections</p></header>\n";
  for (std::size_t i = 0; i < x.periods.size(); ++i)
    out += PeriodSection(x.periods[i], i, BatchTitle(x.periods[i].corrected), all_rows);
  return out + "</body></html>\n";
}

}  // namespace zorve::host
