/*
 * Renders the comparison of a batch with another as one HTML section: sums by concept and by
 * department, a line of employee counts, then up to three lists of employees. ComparisonHtml fixes
 * the order and leaves out a list that does not apply, while two table builders turn the figures
 * into rows of ready cells. Keys, codes and reasons pass through E as their cell is made, so a new
 * text cell needs the same.
 */
#include <fmt/core.h>

#include <algorithm>
#include <cmath>

#include "host/report/html_parts.h"
#include "host/report/number_grouping.h"
#include "host/report/report_html.h"
#include "host/report/report_sections.h"

namespace zorve::host {

namespace {

// Employees listed in each list; the rest are counted.
constexpr std::size_t kShownEmployees = 20;
// Raising the number shown above either of the other two limits stops the build.
static_assert(kShownEmployees <= kLargestChanges && kShownEmployees <= kPageListed);

// The share is the change over the sum before: 200 before and 250 after give 0.25 to Percent. A
// sum of 0 before is never divided by; the cell then reads "new" if the group is in the later
// batch and stays empty if not.
std::string GroupsTable(const std::string& id, const std::string& head,
                        const std::vector<GroupChange>& groups, double before, double after) {
  std::vector<std::vector<std::string>> rows;
  for (const GroupChange& g : groups) {
    rows.push_back({E(g.key.empty() ? "(none)" : g.key),
                    g.in_before ? GroupedSum(g.before) : "\u2013",
                    g.in_after ? GroupedSum(g.after) : "\u2013", SignedSum(g.change()),
                    g.before != 0 ? Percent(g.change() / g.before) : (g.in_after ? "new" : "")});
  }
  // The totals are the caller's, not a sum of the rows above.
  rows.push_back({"Total", GroupedSum(before), GroupedSum(after), SignedSum(after - before),
                  before != 0 ? Percent((after - before) / before) : ""});
  return HtmlTable(id,
                   {{head, Cell::kCode},
                    {"Before", Cell::kNumber},
                    {"After", Cell::kNumber},
                    {"Change", Cell::kNumber},
                    {"Share", Cell::kNumber}},
                   rows, true);
}

// The first of `list`, and how many more there are of `count`.
std::string EmployeesTable(const std::string& id, const std::vector<EmployeeChange>& list,
                           std::int64_t count) {
  std::vector<std::vector<std::string>> rows;
  for (std::size_t i = 0; i < list.size() && i < kShownEmployees; ++i) {
    const EmployeeChange& e = list[i];
    // The kind decides the dash, not the amount, so a sum of 0 in a batch the employee does belong
    // to is still printed as a figure.
    rows.push_back({E(e.code), E(e.department.empty() ? "(none)" : e.department),
                    e.kind == EmployeeChangeKind::kAppeared ? "\u2013" : GroupedSum(e.before),
                    e.kind == EmployeeChangeKind::kDisappeared ? "\u2013" : GroupedSum(e.after),
                    SignedSum(e.change()), E(e.why)});
  }
  std::vector<Column> columns = {{"Employee", Cell::kCode},
                                 {"Department", Cell::kCode},
                                 {"Before", Cell::kNumber},
                                 {"After", Cell::kNumber},
                                 {"Change", Cell::kNumber}};
  // A column of reasons only where the inputs gave some.
  if (std::any_of(list.begin(), list.end(), [](const EmployeeChange& e) { return !e.why.empty(); }))
    columns.push_back({"Why", Cell::kText});
  std::string out = HtmlTable(id, columns, rows);
  // The remainder is taken from the full count, since the list itself may hold fewer: a count of
  // 57 with 50 in the list shows 20 and says "and 37 more".
  const auto shown = static_cast<std::int64_t>(std::min(list.size(), kShownEmployees));
  if (count > shown)
    out += fmt::format("<p class=\"note\">and {} more.</p>",
                       GroupedCount(static_cast<long long>(count - shown)));
  return out;
}

}  // namespace

// Without a comparison the result is an empty string, not an empty section.
std::string ComparisonHtml(const BatchReport& r) {
  if (!r.comparison) return {};
  const BatchComparison& c = *r.comparison;
  std::string body = "<p class=\"note\">" + E(r.compare_note) + "</p>";
  body += "<h3>Per concept</h3>" + GroupsTable("compare-concepts", "Concept", c.concepts,
                                               c.before, c.after);
  body += "<h3>Per department</h3>" + GroupsTable("compare-departments", "Department",
                                                  c.departments, c.before, c.after);
  // These counts are the ones passed on to the lists below, so each list's "and N more" agrees
  // with this line.
  body += fmt::format(
      "<p class=\"sub\" id=\"compare-employees-summary\">Employees: {} changed, {} unchanged, {} "
      "appear, {} disappear.</p>",
      GroupedCount(c.changed), GroupedCount(c.unchanged), GroupedCount(c.appeared),
      GroupedCount(c.disappeared));
  if (!c.largest_changes.empty())
    body += "<h3>Largest changes</h3>" +
            EmployeesTable("compare-changed", c.largest_changes, c.changed);
  if (c.appeared > 0)
    body += "<h3>Appear</h3>" + EmployeesTable("compare-appeared", c.appear, c.appeared);
  if (c.disappeared > 0)
    body += "<h3>Disappear</h3>" +
            EmployeesTable("compare-disappeared", c.disappear, c.disappeared);
  return HtmlSection("comparison", "Against " + ComparedName(c.other), body);
}

}  // namespace zorve::host
