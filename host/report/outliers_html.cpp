/*
 * Renders the part of the batch report that lists what stands out: employees far from their group,
 * unusual pay days and totals that moved. OutliersHtml reads r.outliers, already computed and
 * ranked, and makes one section of it with up to two tables; it does not decide who is an outlier.
 * Codes and names go through E before they join markup, while the fragments ReasonText returns are
 * joined as they are. Each listed employee also gets a command line from ExplainCommand, quoted
 * for the shell first and escaped for HTML afterwards.
 */
#include <fmt/core.h>

#include <cmath>

#include "host/report/html_parts.h"
#include "host/report/number_grouping.h"
#include "host/report/report_html.h"
#include "host/report/report_sections.h"

namespace zorve::host {

namespace {

// Employees listed; the rest are counted.
constexpr std::size_t kShownOutliers = kPageListed;

// A value for a shell command: as it is when it holds only characters no
// shell reads specially, else in single quotes.
std::string ShellWord(const std::string& v) {
  // An empty value is not plain: it must come out as a pair of quotes, or the option before it
  // would take the next word as its value.
  const bool plain = !v.empty() && v.find_first_not_of(
                                       "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"
                                       "0123456789._-/+:@%") == std::string::npos;
  if (plain) return v;
  std::string out = "'";
  // Nothing can be escaped inside single quotes, so a quote closes the string, adds an escaped
  // quote and opens it again: a'b becomes 'a'\''b'.
  for (char c : v) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

// A median or spread: whole above 100, else three significant digits.
std::string Short(double v) {
  // The size alone picks the form, not the sign: 1234.6 is rounded to 1235 and 0.01234 to 0.0123
  // before the digits are grouped.
  return GroupDigits(std::fabs(v) >= 100 ? fmt::format("{:.0f}", v) : fmt::format("{:.3g}", v));
}

// Returns HTML with the dates and the group already escaped, so a caller must not pass it through
// E again. Under the day rule, figure is a count of records, and median, spread and score are not
// read.
std::string ReasonText(const OutlierReason& r) {
  if (r.rule == OutlierRule::kDayOutsidePattern) {
    std::string dates;
    for (const std::string& d : r.dates) dates += (dates.empty() ? "" : ", ") + d;
    return fmt::format("paid on {} ({} record{}), days on which department {} is rarely paid or "
                       "outside the period",
                       E(dates), GroupedCount(static_cast<long long>(r.figure)),
                       r.figure == 1 ? "" : "s", E(r.group.empty() ? "(none)" : r.group));
  }
  const char* what = r.rule == OutlierRule::kChangeInDepartment ? "change" : "value";
  const char* among = r.rule == OutlierRule::kValueInConcept ? "concept" : "department";
  // The score is printed as stored, with its sign: a value of 900 against a median of 500 and a
  // spread of 100 reads +4.0, one of 100 reads -4.0.
  return fmt::format("{} {} where {} {}'s median is {} (spread {}): score {:+.1f}", what,
                     r.rule == OutlierRule::kChangeInDepartment ? SignedSum(r.figure)
                                                                : GroupedSum(r.figure),
                     among, E(r.group.empty() ? "(none)" : r.group), Short(r.median),
                     Short(r.spread), r.score);
}

}  // namespace

// DB is written literally, not filled in from the key. The result is plain text, so a page has to
// escape it.
std::string ExplainCommand(const BatchKey& k, const std::string& employee) {
  return "zorve explain DB --tipo " + ShellWord(k.tipo) + " --clase " + ShellWord(k.clase) +
         " --ano " + ShellWord(k.ano) + " --mes " + ShellWord(k.mes) + " --prd " +
         ShellWord(k.prd) + " --envio " + ShellWord(k.envio) + " --employee " +
         ShellWord(employee);
}

// Adds a plus only above zero; a zero change has no sign here, while Percent prints it as +0.0%.
std::string SignedSum(double v) { return (v > 0 ? "+" : "") + GroupedSum(v); }

// Takes a fraction, not a percentage: 0.253 gives +25.3%.
std::string Percent(double share) {
  return GroupDigits(fmt::format("{:+.1f}", share * 100)) + "%";
}

std::string OutliersHtml(const BatchReport& r) {
  const Outliers& o = r.outliers;
  // The limits are printed from the constants, so the note follows them when they change.
  std::string body = fmt::format(
      "<p class=\"note\">Employees far from their group (more than {} robust spreads from its "
      "median, the spread taken from the median and the mean absolute deviation, in groups of at "
      "least {}), paid on days outside their department's pattern, and totals that moved by more "
      "than {:.0f}%; the employees ranked by their distance from the group.</p>",
      kScoreLimit, kMinGroup, kMovedShare * 100);
  if (o.employees.empty() && o.moved.empty()) {
    return HtmlSection("outliers", "What stands out",
                       body + "<p id=\"nothing-stands-out\">Nothing stands out.</p>");
  }
  if (!o.employees.empty()) {
    std::vector<std::vector<std::string>> rows;
    for (std::size_t i = 0; i < o.employees.size() && i < kShownOutliers; ++i) {
      const EmployeeOutlier& e = o.employees[i];
      std::string why = "<ul class=\"reasons\">";
      for (const OutlierReason& reason : e.reasons) why += "<li>" + ReasonText(reason) + "</li>";
      // The order matters: ExplainCommand quotes the raw code for the shell, then E escapes the
      // whole command, so the text shown in the browser is the command to paste.
      why += "</ul><code class=\"command\">" + E(ExplainCommand(r.key, e.code)) + "</code>";
      rows.push_back({E(e.code), E(e.department.empty() ? "(none)" : e.department),
                      GroupedSum(e.value), e.before ? GroupedSum(*e.before) : "\u2013",
                      fmt::format("{:.1f}", e.distance), why});
    }
    body += HtmlTable("outlier-employees",
                      {{"Employee", Cell::kCode},
                       {"Department", Cell::kCode},
                       {"Value", Cell::kNumber},
                       {"Before", Cell::kNumber},
                       {"Score", Cell::kNumber},
                       {"Why", Cell::kWide}},
                      rows);
    // Counts from employee_count, not from the list's size, because FindOutliers may keep fewer
    // employees than it found.
    if (o.employee_count > kShownOutliers)
      body += fmt::format("<p class=\"note\">and {} more employees.</p>",
                          GroupedCount(static_cast<long long>(o.employee_count - kShownOutliers)));
  }
  if (!o.moved.empty()) {
    std::vector<std::vector<std::string>> rows;
    // A share is missing only for a group with no total before, hence "new". A group that is gone
    // has after 0 and shows -100.0%.
    for (const MovedGroup& m : o.moved) {
      rows.push_back({E(m.kind), E(m.key.empty() ? "(none)" : m.key), GroupedSum(m.before),
                      GroupedSum(m.after), SignedSum(m.after - m.before),
                      m.share ? Percent(*m.share) : "new"});
    }
    body += HtmlTable("moved-groups",
                      {{"Group", Cell::kText},
                       {"Code", Cell::kCode},
                       {"Before", Cell::kNumber},
                       {"After", Cell::kNumber},
                       {"Change", Cell::kNumber},
                       {"Share", Cell::kNumber}},
                      rows);
  }
  return HtmlSection("outliers", "What stands out", body);
}

}  // namespace zorve::host
