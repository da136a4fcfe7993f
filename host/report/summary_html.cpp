/*
 * Builds the opening section of the page as one string, appended in reading order: problem lines,
 * refused records, the batch compared with, then a list of totals. It computes little beyond the
 * change and its share, and takes the other figures from the report as they are.
 */
#include <fmt/core.h>

#include <algorithm>

#include "host/report/html_parts.h"
#include "host/report/number_grouping.h"
#include "host/report/report_sections.h"

namespace zorve::host {

namespace {

// The groups shown in the summary, largest first.
constexpr std::size_t kSummaryGroups = 3;

}  // namespace

std::string SummaryHtml(const BatchReport& r) {
  const RunSection& run = r.run;
  std::string out = "<section id=\"summary\">";
  // Problems first: how many, and the largest groups.
  if (run.problem_lines == 0) {
    out += "<p class=\"ok\" id=\"problems-summary\">No problem lines in the run's log.</p>";
  } else {
    // Lines that belong to no listed group count together as one more group: 5 groups and 12 other
    // lines are shown as 6 groups.
    const std::size_t groups = run.problems.size() + (run.other_problem_lines > 0 ? 1 : 0);
    out += fmt::format(
        "<p class=\"alert\" id=\"problems-summary\"><strong>{} problem line{}</strong> in {} "
        "group{}",
        GroupedCount(run.problem_lines), run.problem_lines == 1 ? "" : "s", groups,
        groups == 1 ? "" : "s");
    // Pointers are sorted so that the report, which is const, keeps its own order and no group is
    // copied.
    std::vector<const ProblemGroup*> largest;
    for (const ProblemGroup& g : run.problems) largest.push_back(&g);
    // Stable, so groups with equally many lines stay in the report's order and the same report
    // gives the same page.
    std::stable_sort(largest.begin(), largest.end(),
                     [](const ProblemGroup* a, const ProblemGroup* b) { return a->lines > b->lines; });
    if (largest.size() > kSummaryGroups) largest.resize(kSummaryGroups);
    std::string named;
    for (const ProblemGroup* g : largest)
      named += (named.empty() ? "" : "; ") + ("<code>" + E(g->message) + "</code> (" +
                                              GroupedCount(g->lines) + ")");
    out += ": " + named;
    // The mark says that groups were left unnamed, either beyond the first three or the other
    // lines: 3 named groups plus other lines make 4, which is more than 3.
    if (groups > largest.size()) out += "; \u2026";
    out += " (see The run, below).</p>";
  }
  // The unknown case must be tested first, since the branches below read the optional's value.
  if (!run.refused) {
    out += "<p class=\"note\" id=\"refused-summary\">No registered run wrote this batch: whether "
           "records were refused is not known.</p>";
  } else if (*run.refused == 0) {
    out += "<p class=\"ok\" id=\"refused-summary\">No records were refused.</p>";
  } else {
    // The ending carries both the plural and the verb: "1 record was refused", "3 records were
    // refused".
    out += fmt::format(
        "<p class=\"alert\" id=\"refused-summary\"><strong>{} record{} refused</strong> by the "
        "database: the batch lacks them.</p>",
        GroupedCount(*run.refused), *run.refused == 1 ? " was" : "s were");
  }
  out += "<p class=\"note\" id=\"compared-with\">" + E(r.compare_note) + "</p>";

  out += "<dl class=\"totals\">";
  out += "<div><dt>Records</dt><dd id=\"total-records\">" + GroupedCount(r.records) + "</dd></div>";
  out += "<div><dt>Employees paid</dt><dd id=\"total-employees\">" +
         GroupedCount(static_cast<long long>(r.employee_values.size())) + "</dd></div>";
  out += "<div><dt>Total value</dt><dd id=\"total-value\">" + GroupedNumber(r.total_value) +
         "</dd></div>";
  if (r.comparison) {
    const BatchComparison& c = *r.comparison;
    out += "<div><dt>Change in value</dt><dd id=\"total-change\">" + SignedSum(c.after - c.before);
    // No share is shown when the earlier total is 0, as it would divide by zero. From 200 to 150
    // the change is -50 and the share -25.0%.
    if (c.before != 0) out += " <small>(" + Percent((c.after - c.before) / c.before) + ")</small>";
    out += "</dd></div>";
  }
  out += "<div><dt>Employees that stand out</dt><dd id=\"total-outliers\">" +
         GroupedCount(static_cast<long long>(r.outliers.employee_count)) + "</dd></div>";
  // Shown only when causes were found; without any, the row would say nothing beyond the count
  // above it.
  if (!r.outliers.causes.empty())
    out += "<div><dt>Of them, not explained by a cause</dt><dd id=\"total-unexplained\">" +
           GroupedCount(static_cast<long long>(r.outliers.unexplained_count)) + "</dd></div>";
  out += "</dl></section>\n";
  return out;
}

}  // namespace zorve::host
