/*
 * Turns the outliers of a batch report into one HTML section and builds the command lines the page
 * offers. OutliersHtml drives it: a note with the limits, then the causes that explain employees
 * together, then a table of the employees no cause explains, then the groups whose total moved.
 * Table cells are HTML, so the helpers escape batch text with E themselves and their results are
 * joined without escaping again. BatchCommand and ExplainCommand return plain text, which
 * CommandHtml escapes for the page.
 */
#include <fmt/core.h>

#include <cmath>

#include "host/io/shell_word.h"
#include "host/report/html_parts.h"
#include "host/report/number_grouping.h"
#include "host/report/report_html.h"
#include "host/report/report_sections.h"

namespace zorve::host {

namespace {

// Employees listed; the rest are counted.
constexpr std::size_t kShownOutliers = kPageListed;

// A median or spread: whole above 100, else three significant digits.
std::string Short(double v) {
  // The size is tested without its sign, since a median of changes can be negative. 1234.6 becomes
  // 1235 before grouping, 0.012345 becomes 0.0123.
  return GroupDigits(std::fabs(v) >= 100 ? fmt::format("{:.0f}", v) : fmt::format("{:.3g}", v));
}

// Returns HTML with the dates and the group already escaped, so the caller puts it in a list item
// as it is. Under the day rule `figure` is a number of records and the median, spread and score
// are not shown.
std::string ReasonText(const OutlierReason& r) {
  if (r.rule == OutlierRule::kDayOutsidePattern) {
    std::string dates;
    for (const std::string& d : r.dates) dates += (dates.empty() ? "" : ", ") + d;
    return fmt::format("paid on {} ({} record{}), days on which department {} is rarely paid or "
                       "outside the period",
                       E(dates), GroupedCount(static_cast<long long>(r.figure)),
                       r.figure == 1 ? "" : "s", E(r.group.empty() ? "(none)" : r.group));
  }
  // The three score rules share one sentence. A value of 900 against a median of 500 and a spread
  // of 100 reads as score +4.0; the sign tells which side of the median the employee is on.
  const char* what = r.rule == OutlierRule::kChangeInDepartment ? "change" : "value";
  const char* among = r.rule == OutlierRule::kValueInConcept ? "concept" : "department";
  return fmt::format("{} {} where {} {}'s median is {} (spread {}): score {:+.1f}", what,
                     r.rule == OutlierRule::kChangeInDepartment ? SignedSum(r.figure)
                                                                : GroupedSum(r.figure),
                     among, E(r.group.empty() ? "(none)" : r.group), Short(r.median),
                     Short(r.spread), r.score);
}

// `detail` is worded according to the cause: when the employees started for the two start causes,
// the concept for a new concept, and not used for days outside the pattern. It is escaped here. A
// group with no cause yields just the count of employees.
std::string CauseText(const CauseGroup& c) {
  const std::string who = GroupedCount(static_cast<long long>(c.employees)) +
                          (c.employees == 1 ? " employee" : " employees");
  switch (c.cause) {
    case OutlierCause::kStartedInPeriod:
      return fmt::format("{} started during the period (on {}) and {} paid for part of it", who,
                         E(c.detail), c.employees == 1 ? "is" : "are");
    case OutlierCause::kStartedInCompared:
      return fmt::format("{} started during the period compared (on {}) and {} paid for the "
                         "whole of this one",
                         who, E(c.detail), c.employees == 1 ? "is" : "are");
    case OutlierCause::kNewConcept:
      return fmt::format("{} paid under {}, new since the batch compared", who, E(c.detail));
    case OutlierCause::kDaysOutside:
      return fmt::format("{} paid on days outside their department's pattern or the period",
                         who);
    case OutlierCause::kNone:
      break;
  }
  return who;
}

// Says what the effect is measured against, which differs by cause. The default covers the causes
// that exist only against another batch, a start in the period compared and a new concept.
const char* EffectMeaning(OutlierCause cause) {
  switch (cause) {
    case OutlierCause::kStartedInPeriod:
      return "against their group's median";
    case OutlierCause::kDaysOutside:
      return "paid on those days";
    default:
      return "since the batch compared";
  }
}

// The causes that explain employees at once: one row each, with the
// command that lists every employee.
std::string CausesHtml(const BatchReport& r) {
  const Outliers& o = r.outliers;
  if (o.causes.empty()) return "";
  std::vector<std::vector<std::string>> rows;
  for (const CauseGroup& c : o.causes) {
    std::string effect = SignedSum(c.effect);
    // A total of 0 leaves the share out, as the division would give an infinity or no number. An
    // effect of 500 in a total of 20000 adds +2.5%.
    if (r.total_value != 0) effect += " (" + Percent(c.effect / r.total_value) + " of the total)";
    std::string examples;
    for (const std::string& e : c.examples) examples += (examples.empty() ? "" : ", ") + E(e);
    // The ellipsis shows that the examples are only some of the employees counted in the first
    // column.
    if (c.employees > c.examples.size()) examples += ", \u2026";
    rows.push_back({CauseText(c), effect + " " + EffectMeaning(c.cause), examples});
  }
  return "<h3>By cause</h3>" +
         HtmlTable("outlier-causes",
                   {{"Cause", Cell::kWide}, {"Effect on the total", Cell::kWide},
                    {"For example", Cell::kWide}},
                   rows) +
         "<p class=\"note\" id=\"causes-listed\">Every employee of each cause, with their "
         "reasons and cause, is in the JSON report (outliers.employees): " +
         CommandHtml(BatchCommand("report", r.key, r.target) + " --json") + "</p>";
}

}  // namespace

// The six key values and a known database name pass through ShellWord before they are joined. An
// empty database name leaves the bare word DB for the reader to replace. The result is plain text,
// so it has to go through CommandHtml or E before it reaches the page.
std::string BatchCommand(const char* verb, const BatchKey& k, const std::string& database) {
  return std::string("zorve ") + verb + " " + (database.empty() ? "DB" : ShellWord(database)) +
         " --tipo " + ShellWord(k.tipo) + " --clase " + ShellWord(k.clase) + " --ano " +
         ShellWord(k.ano) + " --mes " + ShellWord(k.mes) + " --prd " + ShellWord(k.prd) +
         " --envio " + ShellWord(k.envio);
}

std::string ExplainCommand(const BatchKey& k, const std::string& database,
                           const std::string& employee) {
  return BatchCommand("explain", k, database) + " --employee " + ShellWord(employee);
}

// Splits at spaces and holds back each option until its value arrives. "zorve report DB --tipo 1
// --json" gives the spans "zorve", "report", "DB", "--tipo 1" and "--json"; an option followed by
// another option, or by the end, stands alone.
std::string CommandHtml(const std::string& command) {
  // Each option with its value kept on one line: the command breaks only
  // between them, never after a "--".
  std::string out = "<code class=\"command\">", word;
  bool option = false;
  auto flush = [&] {
    if (word.empty()) return;
    // The space goes after the span, not inside it, so that it is the place where the line can
    // break.
    out += "<span>" + E(word) + "</span> ";
    word.clear();
  };
  std::size_t start = 0;
  while (start <= command.size()) {
    std::size_t end = command.find(' ', start);
    if (end == std::string::npos) end = command.size();
    const std::string part = command.substr(start, end - start);
    if (part.starts_with("--")) {
      flush();
      word = part;
      option = true;
    } else if (option) {
      word += " " + part;
      option = false;
    } else {
      flush();
      word = part;
    }
    start = end + 1;
  }
  flush();
  // Drops the space left after the last span. An empty command has no span, so the text then ends
  // in the opening tag and nothing is removed.
  if (out.back() == ' ') out.pop_back();
  return out + "</code>";
}

// Adds a plus only above zero; 0 carries no sign, unlike in Percent.
std::string SignedSum(double v) { return (v > 0 ? "+" : "") + GroupedSum(v); }

// Takes a fraction, not a percentage: 0.254 gives +25.4%, and 0 gives +0.0%.
std::string Percent(double share) {
  return GroupDigits(fmt::format("{:+.1f}", share * 100)) + "%";
}

std::string OutliersHtml(const BatchReport& r) {
  const Outliers& o = r.outliers;
  std::string body = fmt::format(
      "<p class=\"note\">Employees far from their group (more than {} robust spreads from its "
      "median, the spread taken from the median and the mean absolute deviation, in groups of at "
      "least {}), paid on days outside their department's pattern, and totals that moved by more "
      "than {:.0f}%; the employees ranked by their distance from the group.</p>",
      kScoreLimit, kMinGroup, kMovedShare * 100);
  // The note with the limits stays even when nothing is listed, so the reader sees what was looked
  // for.
  if (o.employees.empty() && o.moved.empty()) {
    return HtmlSection("outliers", "What stands out",
                       body + "<p id=\"nothing-stands-out\">Nothing stands out.</p>");
  }
  body += CausesHtml(r);
  if (o.unexplained_count > 0) {
    // The heading is needed only to set this table apart from the causes above it. Its count
    // covers all unexplained employees, including those past the rows shown.
    if (!o.causes.empty())
      body += "<h3>" +
              E(fmt::format("Not explained by a cause ({} employee{}), by score", 
                            GroupedCount(static_cast<long long>(o.unexplained_count)),
                            o.unexplained_count == 1 ? "" : "s")) +
              "</h3>";
    std::vector<std::vector<std::string>> rows;
    for (std::size_t i = 0; i < o.employees.size() && i < kShownOutliers; ++i) {
      const EmployeeOutlier& e = o.employees[i];
      // Stopping here, rather than skipping, relies on the order of Outliers::employees. If
      // explained employees were mixed in, the unexplained ones after them would be lost from the
      // table.
      if (e.cause != OutlierCause::kNone) break;  // those a cause explains come last
      std::string why = "<ul class=\"reasons\">";
      for (const OutlierReason& reason : e.reasons) why += "<li>" + ReasonText(reason) + "</li>";
      why += "</ul>" + CommandHtml(ExplainCommand(r.key, r.target, e.code));
      // The score of the first reason, with its sign (a day rule has none).
      const OutlierReason& top = e.reasons.front();
      // Reasons come largest score first, so the first one stands for the employee. Reading it
      // requires at least one reason for each employee listed.
      const std::string score = top.rule == OutlierRule::kDayOutsidePattern
                                    ? "days"
                                    : GroupDigits(fmt::format("{:+.1f}", top.score));
      // A dash under Before means there is no earlier value to show; an earlier value of 0 is
      // printed as a number.
      rows.push_back({E(e.code), E(e.department.empty() ? "(none)" : e.department),
                      GroupedSum(e.value), e.before ? GroupedSum(*e.before) : "\u2013", score,
                      why});
    }
    body += HtmlTable("outlier-employees",
                      {{"Employee", Cell::kCode},
                       {"Department", Cell::kCode},
                       {"Value", Cell::kNumber},
                       {"Before", Cell::kNumber},
                       {"Score", Cell::kNumber},
                       {"Why", Cell::kWide}},
                      rows);
    // The counts are unsigned, so the test also keeps the subtraction from wrapping round when
    // there are fewer employees than the limit.
    if (o.unexplained_count > kShownOutliers)
      body += fmt::format(
          "<p class=\"note\">and {} more employees (every one in the JSON report).</p>",
          GroupedCount(static_cast<long long>(o.unexplained_count - kShownOutliers)));
  }
  if (!o.moved.empty()) {
    std::vector<std::vector<std::string>> rows;
    for (const MovedGroup& m : o.moved) {
      // A missing share means the group is new, with no earlier total to divide by. A group that
      // is gone keeps its share: from 200 to 0 the change is -200 and the share -100.0%.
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
