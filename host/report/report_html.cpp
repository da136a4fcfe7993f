/*
 * Builds the whole batch report as one self-contained HTML page. ReportHtml writes the head and
 * the header, then appends the sections in reading order. Each section function only reads the
 * report data and returns its own HTML, so the sections share no state and their order is set in
 * one place. Most of them fill the table rows and the chart bars in the same loop, which keeps the
 * two in step. Histogram supplies the ranges for the bonus section.
 */
#include "host/report/report_html.h"

#include <fmt/core.h>

#include <algorithm>
#include <cmath>

#include "host/report/html_parts.h"
#include "host/report/number_grouping.h"
#include "host/report/report_sections.h"
#include "host/report/svg_chart.h"

namespace zorve::host {

namespace {

// Totals as a run reports them (the shortest form that reads back), and
// sums of reals as the novelties list shows them, grouped by thousands.
std::string Number(double v) { return GroupedNumber(v); }
std::string Sum(double v) { return GroupedSum(v); }
std::string Count(std::int64_t n) { return GroupedCount(n); }

// `text` as a CSS string: quotes, backslashes and every character outside
// printable ASCII as escapes, so that no text ends the string or the rule.
std::string CssString(const std::string& text) {
  std::string out = "\"";
  for (std::size_t i = 0; i < text.size();) {
    const auto b = static_cast<unsigned char>(text[i]);
    unsigned code = b;
    std::size_t n = 1;
    // The first byte of a UTF-8 sequence tells its length and holds the top bits of the code; each
    // byte after it adds six more. The bytes C3 A9 give 3, then 3 * 64 + 29 hex = E9, written as
    // \0000E9.
    if (b >= 0xF0) {
      code = b & 0x07u;
      n = 4;
    } else if (b >= 0xE0) {
      code = b & 0x0Fu;
      n = 3;
    } else if (b >= 0xC0) {
      code = b & 0x1Fu;
      n = 2;
    }
    // The bound on the text's size stops a sequence cut off at the end from reading past it; the
    // outer loop then ends, as i has passed the size.
    for (std::size_t k = 1; k < n && i + k < text.size(); ++k)
      code = (code << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3Fu);
    i += n;
    // The angle brackets and the ampersand mean nothing special in a CSS string, but the string
    // stands inside a style element, which a closing tag in the text would end.
    constexpr std::string_view kEscaped = "\"\\<>&";
    if (code >= 0x20 && code < 0x7F && kEscaped.find(static_cast<char>(code)) == kEscaped.npos) {
      out.push_back(static_cast<char>(code));
    } else {
      // CSS reads at most six hex digits in an escape, so writing all six keeps a digit or a
      // letter that follows from being taken into it. Control characters become the replacement
      // character U+FFFD.
      out += fmt::format("\\{:06X}", code < 0x20 || code == 0x7F ? 0xFFFDu : code);
    }
  }
  return out + "\"";
}


std::string ConceptsSection(const BatchReport& r) {
  std::vector<std::vector<std::string>> rows;
  std::vector<ChartBar> bars;
  std::int64_t employees = 0;
  for (const ConceptTotals& c : r.concepts) {
    rows.push_back({E(c.concept_code), E(c.description), Count(c.employees), Count(c.records),
                    Number(c.value)});
    bars.push_back({c.concept_code, c.value, Number(c.value)});
    employees += c.employees;
  }
  // The employees figure is the sum of the rows above, while the records and the value are the
  // report's own totals. These values use Number, not Sum, so that they read as a run reports
  // them.
  rows.push_back({"Total", "", Count(employees), Count(r.records), Number(r.total_value)});
  return HtmlSection("concepts", "Totals per concept",
                 HtmlTable("concept-totals",
                       {{"Concept", Cell::kCode},
                        {"Description", Cell::kText},
                        {"Employees", Cell::kNumber},
                        {"Records", Cell::kNumber},
                        {"Total value", Cell::kNumber}},
                       rows, true) +
                     HorizontalBarChart("Total value per concept", bars));
}

std::string DepartmentsSection(const BatchReport& r) {
  std::vector<std::vector<std::string>> rows;
  std::vector<ChartBar> bars;
  for (const BatchGroup& d : r.departments) {
    // A department with an empty code gets the same visible name in the table and in the chart.
    const std::string name = d.key.empty() ? "(none)" : d.key;
    rows.push_back({E(name), Count(d.employees), Count(d.records), Sum(d.value)});
    bars.push_back({name, d.value, Sum(d.value)});
  }
  return HtmlSection("departments", "Totals per department",
                 HtmlTable("department-totals",
                       {{"Department", Cell::kCode},
                        {"Employees", Cell::kNumber},
                        {"Records", Cell::kNumber},
                        {"Total value", Cell::kNumber}},
                       rows) +
                     HorizontalBarChart("Total value per department", bars));
}

std::string EmployeesSection(const BatchReport& r) {
  const std::vector<HistogramBin> bins = Histogram(r.employee_values);
  std::vector<ChartBar> bars;
  std::vector<std::vector<std::string>> rows;
  for (std::size_t i = 0; i < bins.size(); ++i) {
    const HistogramBin& b = bins[i];
    // Ranges include their lower end and not their upper one, hence "to under"; the last also
    // holds the largest value, hence "to". When all values are alike the single range has equal
    // ends and shows as one figure.
    const std::string range =
        b.to > b.from ? Sum(b.from) + (i + 1 == bins.size() ? " to " : " to under ") + Sum(b.to)
                      : Sum(b.from);
    bars.push_back({Sum(b.from), static_cast<double>(b.employees),
                    Count(b.employees) + " employees, " + range});
    rows.push_back({E(range), Count(b.employees)});
  }
  std::string body = "<p class=\"sub\">" +
                     Count(static_cast<std::int64_t>(r.employee_values.size())) + " employees paid";
  // With no values minmax_element returns the end of the list, which must not be read.
  if (!r.employee_values.empty()) {
    const auto [low, high] =
        std::minmax_element(r.employee_values.begin(), r.employee_values.end());
    body += ", from " + Sum(*low) + " to " + Sum(*high) + " each";
  }
  body += ".</p>";
  body += ColumnChart("Employees by their total bonus", bars);
  body += HtmlTable("bonus-histogram",
                {{"Total bonus of an employee", Cell::kText}, {"Employees", Cell::kNumber}}, rows);
  return HtmlSection("employees", "Bonus per employee", body);
}

// Each day gets a bar, even without records, so that gaps in the period stay visible in the chart;
// the table lists only the days with records. A date of ten characters, YYYY-MM-DD, is labelled by
// its day of the month, anything else in full.
std::string DaysSection(const BatchReport& r) {
  std::vector<ChartBar> bars;
  std::vector<std::vector<std::string>> rows;
  std::int64_t with_records = 0;
  for (const DayTotal& d : r.days) {
    bars.push_back(
        {d.date.size() == 10 ? d.date.substr(8) : d.date, d.value, d.date + ": " + Sum(d.value)});
    if (d.records > 0) {
      ++with_records;
      rows.push_back({E(d.date), Count(d.records), Sum(d.value)});
    }
  }
  // At most 16 labels: a phone's columns are narrow.
  const int every = bars.size() > 16 ? static_cast<int>((bars.size() + 15) / 16) : 1;
  std::string body =
      fmt::format("<p class=\"sub\">{} of {} days with records.</p>", with_records, r.days.size());
  // The label step is rounded up so that the limit holds: 16 days label each bar, 31 days give a
  // step of 2, and 33 days a step of 3.
  body += ColumnChart("Value per day", bars, every);
  body += HtmlTable("day-totals",
                {{"Day", Cell::kDate}, {"Records", Cell::kNumber}, {"Value", Cell::kNumber}}, rows);
  return HtmlSection("days", "Value per day", body);
}

std::string RunHtml(const RunSection& run) {
  std::string body = "<dl class=\"totals\">";
  // Numbers are grouped in the plain text first and the result is escaped after, so that the
  // grouping does not meet digits inside HTML entities.
  for (const auto& [label, value] : run.facts)
    body += "<div><dt>" + E(label) + "</dt><dd>" + E(GroupNumbersIn(value)) + "</dd></div>";
  body += "</dl><p class=\"note\">" + E(GroupNumbersIn(run.note)) + "</p>";
  // No problems: one line with the note, not a heading of its own that
  // could end alone on the last printed page.
  if (run.problems.empty())
    return HtmlSection("run", "The run",
                       body + "<p id=\"no-problems\">Problems: none (" + Count(run.problem_lines) +
                           " lines).</p>");
  body += "<h3>Problems (" + Count(run.problem_lines) + " lines)</h3>";
  std::vector<std::vector<std::string>> rows;
  for (const ProblemGroup& g : run.problems) {
    std::string what = "<code>" + E(g.message) + "</code>";
    if (!g.meaning.empty()) what += "<br>" + E(g.meaning);
    if (!g.subjects.empty()) {
      what += "<ul class=\"subjects\">";
      for (const std::string& s : g.subjects) what += "<li>" + E(s) + "</li>";
      // The remainder counts lines, not codes, because the same code may be named again in the
      // lines past the list.
      if (g.more_subjects > 0) what += fmt::format("<li>and {} more lines</li>", g.more_subjects);
      what += "</ul>";
    }
    if (!g.employees.empty()) {
      std::string names;
      for (const std::string& e : g.employees) names += (names.empty() ? "" : ", ") + E(e);
      if (g.more_employees > 0) names += fmt::format(", \u2026 and {} more", g.more_employees);
      what += "<p class=\"employees\">Employees: " + names + "</p>";
    }
    rows.push_back({what, Count(g.lines)});
  }
  // Lines counted outside the groups get a row of their own, so that the table does not pass over
  // them.
  if (run.other_problem_lines > 0)
    rows.push_back({"Other messages", Count(run.other_problem_lines)});
  return HtmlSection(
      "run", "The run",
      body + HtmlTable("problems", {{"Message", Cell::kWide}, {"Lines", Cell::kNumber}}, rows));
}

}  // namespace

// Ten values from 120 to 980 want 4 ranges (the root 3.16 rounded up), at least 215 wide. The
// first round width that reaches this is 250, so the ranges start at 0, 250, 500 and 750. An empty
// input gives no ranges.
std::vector<HistogramBin> Histogram(const std::vector<double>& values, std::size_t max_bins) {
  std::vector<HistogramBin> bins;
  if (values.empty()) return bins;
  const auto [low_it, high_it] = std::minmax_element(values.begin(), values.end());
  const double low = *low_it, high = *high_it;
  // Equal values would make the width 0 and its logarithm infinite, and a maximum below 2 would
  // give the clamp below a lower bound above its upper one, which is undefined. Both cases end
  // here with one range that holds everything.
  if (high == low || max_bins <= 1) {
    bins.push_back({low, high, static_cast<std::int64_t>(values.size())});
    return bins;
  }
  // About the square root of the count, each range a round width (1, 2,
  // 2.5 or 5 times a power of ten) starting at a multiple of it.
  const double wanted = std::clamp(std::ceil(std::sqrt(static_cast<double>(values.size()))), 2.0,
                                   static_cast<double>(max_bins));
  const double raw = (high - low) / wanted;
  const double magnitude = std::pow(10.0, std::floor(std::log10(raw)));
  // The starting width serves when even 5 times the magnitude is too narrow: a wanted width of 700
  // has magnitude 100 and gets 1000.
  double width = magnitude * 10;
  for (double f : {1.0, 2.0, 2.5, 5.0}) {
    if (magnitude * f >= raw) {
      width = magnitude * f;
      break;
    }
  }
  // Rounding down puts the start at or below the lowest value, so no index below can be negative.
  const double start = std::floor(low / width) * width;
  std::size_t n = static_cast<std::size_t>(std::ceil((high - start) / width));
  // Moving the start down can cost one range more than wanted, hence the 1 added to the maximum.
  // From 90 to 410 with 4 wanted, the width is 100 and the start 0, which takes 5 ranges.
  n = std::clamp<std::size_t>(n, 1, max_bins + 1);
  for (std::size_t i = 0; i < n; ++i) {
    bins.push_back(
        {start + width * static_cast<double>(i), start + width * static_cast<double>(i + 1), 0});
  }
  for (double v : values) {
    std::size_t i = static_cast<std::size_t>((v - start) / width);
    // This happens when the highest value lies exactly on the last edge: 1000 with width 250 from
    // 0 gives index 4, while the ranges end at index 3.
    if (i >= n) i = n - 1;  // the largest belongs to the last range
    ++bins[i].employees;
  }
  return bins;
}

// The page's content policy allows inline styles and nothing else, so a section that brings in a
// script, an outside image or a font file would not work. The title is written twice in different
// forms: E for the HTML, and CssString for the printed margin, because entities are not decoded
// inside a style element.
std::string ReportHtml(const BatchReport& r, const std::string& title) {
  std::string out =
      "<!DOCTYPE html>\n<html lang=\"en\"><head><meta charset=\"utf-8\">\n"
      "<meta http-equiv=\"Content-Security-Policy\" content=\"default-src 'none'; "
      "style-src 'unsafe-inline'; base-uri 'none'; form-action 'none'\">\n"
      "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n"
      "<title>Batch report: " +
      E(title) + "</title>\n<style>" + PageStyle() + "</style>\n";
  // Every printed page names the batch and its number, in the page's
  // margin; sections follow each other and break only where a page ends.
  out += "<style>@page { size: A4; margin: 15mm 12mm 14mm; @top-left { content: " +
         CssString("Batch report: " + title) +
         "; font: 8pt system-ui, sans-serif; color: #5b6470; } @top-right { content: \"Page \" "
         "counter(page) \" of \" counter(pages); font: 8pt system-ui, sans-serif; color: "
         "#5b6470; } }</style></head>\n<body>\n";
  out += "<header><h1>Batch report</h1>";
  // An empty notice means the batch's state needs no remark, and no empty paragraph is left
  // behind.
  const std::string notice = StateNotice(r.lifecycle.status, r.target);
  if (!notice.empty()) out += "<p class=\"sub\" id=\"state-notice\">" + E(notice) + "</p>";
  out += "<p class=\"sub\" id=\"batch\">" + E(title) + "</p>";
  out += "<p class=\"sub\">";
  if (r.period_found) {
    if (!r.period_description.empty()) out += E(r.period_description) + ": ";
    out += E(r.first_day) + " to " + E(r.last_day);
  } else {
    out += "The period has no row in CPR.";
  }
  out += " · " + E(r.database) + "</p></header>\n";
  out += SummaryHtml(r);
  out += LifecycleHtml(r.lifecycle);
  out += CorrectionHtml(r.corrections);
  // Without records the totals, outliers and charts have nothing to show, but the comparison
  // stays, since an empty batch can still differ from another one. The run's section follows in
  // both cases.
  if (r.records == 0) {
    out += "<p>The batch holds no records.</p>\n";
    out += ComparisonHtml(r);
  } else {
    // The figures first (the summary, the totals per concept), then the
    // detail.
    out += ConceptsSection(r) + OutliersHtml(r) + ComparisonHtml(r) + DepartmentsSection(r) +
           EmployeesSection(r) + DaysSection(r);
  }
  out += RunHtml(r.run);
  return out + "</body></html>\n";
}

}  // namespace zorve::host
