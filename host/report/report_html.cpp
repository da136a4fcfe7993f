#include "host/report/report_html.h"

#include <fmt/core.h>

#include <algorithm>
#include <cmath>

#include "host/io/cell_value.h"
#include "host/report/html_text.h"
#include "host/report/svg_chart.h"

namespace zorve::host {

namespace {

// Totals as a run reports them: the shortest form that reads back.
std::string Number(double v) { return fmt::format("{}", v); }

// A sum of reals, as the novelties list shows it (cell_value.h).
std::string Sum(double v) { return FormatSum(v); }

std::string E(const std::string& s) { return HtmlEscape(s); }

constexpr char kStyle[] = R"(
:root { color-scheme: light; --ink: #1b1f24; --muted: #5b6470; --rule: #d5d9de;
        --mark: #2f6f9f; }
* { box-sizing: border-box; }
body { margin: 0 auto; max-width: 60rem; padding: 1rem; font: 15px/1.45 system-ui, sans-serif;
       color: var(--ink); background: #fff; }
h1 { font-size: 1.45rem; margin: 0 0 .25rem; }
h2 { font-size: 1.15rem; margin: 1.6rem 0 .5rem; border-bottom: 1px solid var(--rule);
     padding-bottom: .2rem; }
p.sub, p.note { color: var(--muted); margin: .2rem 0 .6rem; }
dl.totals { display: flex; flex-wrap: wrap; gap: .6rem 2rem; margin: .8rem 0; }
dl.totals div { min-width: 8rem; }
dl.totals dt { color: var(--muted); font-size: .85rem; }
dl.totals dd { margin: 0; font-size: 1.35rem; font-weight: 600;
               font-variant-numeric: tabular-nums; }
.scroll { overflow-x: auto; }
table { border-collapse: collapse; width: 100%; margin: .4rem 0 .8rem;
        font-variant-numeric: tabular-nums; }
th, td { text-align: left; padding: .25rem .5rem; border-bottom: 1px solid var(--rule);
         vertical-align: top; }
th { font-size: .85rem; color: var(--muted); font-weight: 600; }
td.n, th.n { text-align: right; white-space: nowrap; }
td.d { white-space: nowrap; }
tr.total td { font-weight: 600; border-top: 2px solid var(--ink); }
svg.chart { display: block; width: 100%; height: auto; margin: .3rem 0 .8rem; }
svg.chart .mark { fill: var(--mark); }
svg.chart text { font: 12px system-ui, sans-serif; fill: var(--ink); }
svg.chart .axis { stroke: var(--muted); stroke-width: 1; }
ul.subjects { margin: .2rem 0 0; padding-left: 1.2rem; color: var(--muted); }
p.employees { margin: .2rem 0 0; color: var(--muted); }
code { font-size: .9em; white-space: pre-wrap; word-break: break-word; }
@media (max-width: 36rem) {
  body { font-size: 14px; padding: .6rem; }
  th, td { padding: .2rem .3rem; }
  svg.chart text { font-size: 17px; }
}
@page { size: A4; margin: 14mm; }
@media print {
  body { max-width: none; padding: 0; font-size: 10pt; }
  .scroll { overflow: visible; }
  section { break-inside: avoid; }
  h2 { break-after: avoid; }
  svg.chart { max-height: 9cm; }
  svg.chart .mark { fill: #555; }
}
)";

enum class Cell { kText, kNumber, kDate };

struct Column {
  std::string head;
  Cell kind;
};

// The class of a column's cells: numbers align right, neither numbers nor
// dates break across lines.
const char* CellClass(Cell kind) {
  switch (kind) {
    case Cell::kNumber:
      return " class=\"n\"";
    case Cell::kDate:
      return " class=\"d\"";
    case Cell::kText:
      break;
  }
  return "";
}

// A table: `rows` of cells already escaped; the last row is a total when
// `total` is set.
std::string Table(const std::string& id, const std::vector<Column>& columns,
                  const std::vector<std::vector<std::string>>& rows, bool total = false) {
  std::string out = "<div class=\"scroll\"><table id=\"" + id + "\"><thead><tr>";
  for (const Column& c : columns)
    out += std::string("<th") + CellClass(c.kind) + ">" + E(c.head) + "</th>";
  out += "</tr></thead><tbody>";
  for (std::size_t r = 0; r < rows.size(); ++r) {
    const bool last = total && r + 1 == rows.size();
    out += last ? "<tr class=\"total\">" : "<tr>";
    for (std::size_t i = 0; i < rows[r].size() && i < columns.size(); ++i)
      out += std::string("<td") + CellClass(columns[i].kind) + ">" + rows[r][i] + "</td>";
    out += "</tr>";
  }
  return out + "</tbody></table></div>";
}

std::string Section(const std::string& id, const std::string& title, const std::string& body) {
  return "<section id=\"" + id + "\"><h2>" + E(title) + "</h2>" + body + "</section>\n";
}

std::string ConceptsSection(const BatchReport& r) {
  std::vector<std::vector<std::string>> rows;
  std::vector<ChartBar> bars;
  std::int64_t employees = 0;
  for (const ConceptTotals& c : r.concepts) {
    rows.push_back({E(c.concept_code), E(c.description), std::to_string(c.employees),
                    std::to_string(c.records), Number(c.value)});
    bars.push_back({c.concept_code, c.value, Number(c.value)});
    employees += c.employees;
  }
  rows.push_back(
      {"Total", "", std::to_string(employees), std::to_string(r.records), Number(r.total_value)});
  return Section("concepts", "Totals per concept",
                 Table("concept-totals",
                       {{"Concept", Cell::kText},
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
    const std::string name = d.key.empty() ? "(none)" : d.key;
    rows.push_back({E(name), std::to_string(d.employees), std::to_string(d.records), Sum(d.value)});
    bars.push_back({name, d.value, Sum(d.value)});
  }
  return Section("departments", "Totals per department",
                 Table("department-totals",
                       {{"Department", Cell::kText},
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
    const std::string range =
        b.to > b.from ? Sum(b.from) + (i + 1 == bins.size() ? " to " : " to under ") + Sum(b.to)
                      : Sum(b.from);
    bars.push_back({Sum(b.from), static_cast<double>(b.employees),
                    std::to_string(b.employees) + " employees, " + range});
    rows.push_back({E(range), std::to_string(b.employees)});
  }
  std::string body = fmt::format("<p class=\"sub\">{} employees paid", r.employee_values.size());
  if (!r.employee_values.empty()) {
    const auto [low, high] =
        std::minmax_element(r.employee_values.begin(), r.employee_values.end());
    body += ", from " + Sum(*low) + " to " + Sum(*high) + " each";
  }
  body += ".</p>";
  body += ColumnChart("Employees by their total bonus", bars);
  body += Table("bonus-histogram",
                {{"Total bonus of an employee", Cell::kText}, {"Employees", Cell::kNumber}}, rows);
  return Section("employees", "Bonus per employee", body);
}

std::string DaysSection(const BatchReport& r) {
  std::vector<ChartBar> bars;
  std::vector<std::vector<std::string>> rows;
  std::int64_t with_records = 0;
  for (const DayTotal& d : r.days) {
    bars.push_back(
        {d.date.size() == 10 ? d.date.substr(8) : d.date, d.value, d.date + ": " + Sum(d.value)});
    if (d.records > 0) {
      ++with_records;
      rows.push_back({E(d.date), std::to_string(d.records), Sum(d.value)});
    }
  }
  const int every = bars.size() > 16 ? static_cast<int>((bars.size() + 15) / 16) : 1;
  std::string body =
      fmt::format("<p class=\"sub\">{} of {} days with records.</p>", with_records, r.days.size());
  body += ColumnChart("Value per day", bars, every);
  body += Table("day-totals",
                {{"Day", Cell::kDate}, {"Records", Cell::kNumber}, {"Value", Cell::kNumber}}, rows);
  return Section("days", "Value per day", body);
}

std::string LargestSection(const BatchReport& r) {
  std::vector<std::vector<std::string>> rows;
  for (const BatchRecord& rec : r.largest) {
    rows.push_back({Number(rec.number), E(rec.employee), E(rec.concept_code), E(rec.department),
                    E(rec.date), Number(rec.quantity), Number(rec.value)});
  }
  return Section("largest", "The ten largest records",
                 Table("largest-records",
                       {{"No.", Cell::kNumber},
                        {"Employee", Cell::kText},
                        {"Concept", Cell::kText},
                        {"Department", Cell::kText},
                        {"Date", Cell::kDate},
                        {"Quantity", Cell::kNumber},
                        {"Value", Cell::kNumber}},
                       rows));
}

std::string RunHtml(const RunSection& run) {
  std::string body = "<dl class=\"totals\">";
  for (const auto& [label, value] : run.facts)
    body += "<div><dt>" + E(label) + "</dt><dd>" + E(value) + "</dd></div>";
  body += "</dl><p class=\"note\">" + E(run.note) + "</p>";
  body += fmt::format("<h3>Problems ({} lines)</h3>", run.problem_lines);
  if (run.problems.empty()) return Section("run", "The run", body + "<p>None.</p>");
  std::vector<std::vector<std::string>> rows;
  for (const ProblemGroup& g : run.problems) {
    std::string what = "<code>" + E(g.message) + "</code>";
    if (!g.meaning.empty()) what += "<br>" + E(g.meaning);
    if (!g.subjects.empty()) {
      what += "<ul class=\"subjects\">";
      for (const std::string& s : g.subjects) what += "<li>" + E(s) + "</li>";
      if (g.more_subjects > 0) what += fmt::format("<li>and {} more lines</li>", g.more_subjects);
      what += "</ul>";
    }
    if (!g.employees.empty()) {
      std::string names;
      for (const std::string& e : g.employees) names += (names.empty() ? "" : ", ") + E(e);
      if (g.more_employees > 0) names += fmt::format(", \u2026 and {} more", g.more_employees);
      what += "<p class=\"employees\">Employees: " + names + "</p>";
    }
    rows.push_back({what, std::to_string(g.lines)});
  }
  if (run.other_problem_lines > 0)
    rows.push_back({"Other messages", std::to_string(run.other_problem_lines)});
  return Section(
      "run", "The run",
      body + Table("problems", {{"Message", Cell::kText}, {"Lines", Cell::kNumber}}, rows));
}

}  // namespace

std::vector<HistogramBin> Histogram(const std::vector<double>& values, std::size_t max_bins) {
  std::vector<HistogramBin> bins;
  if (values.empty()) return bins;
  const auto [low_it, high_it] = std::minmax_element(values.begin(), values.end());
  const double low = *low_it, high = *high_it;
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
  double width = magnitude * 10;
  for (double f : {1.0, 2.0, 2.5, 5.0}) {
    if (magnitude * f >= raw) {
      width = magnitude * f;
      break;
    }
  }
  const double start = std::floor(low / width) * width;
  std::size_t n = static_cast<std::size_t>(std::ceil((high - start) / width));
  n = std::clamp<std::size_t>(n, 1, max_bins + 1);
  for (std::size_t i = 0; i < n; ++i) {
    bins.push_back(
        {start + width * static_cast<double>(i), start + width * static_cast<double>(i + 1), 0});
  }
  for (double v : values) {
    std::size_t i = static_cast<std::size_t>((v - start) / width);
    if (i >= n) i = n - 1;  // the largest belongs to the last range
    ++bins[i].employees;
  }
  return bins;
}

std::string ReportHtml(const BatchReport& r, const std::string& title) {
  std::string out =
      "<!DOCTYPE html>\n<html lang=\"en\"><head><meta charset=\"utf-8\">\n"
      "<meta http-equiv=\"Content-Security-Policy\" content=\"default-src 'none'; "
      "style-src 'unsafe-inline'; base-uri 'none'; form-action 'none'\">\n"
      "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n"
      "<title>Batch report: " +
      E(title) + "</title>\n<style>" + kStyle + "</style></head>\n<body>\n";
  out += "<header><h1>Batch report</h1>";
  const std::string notice = StateNotice(r.lifecycle.status);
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
  out += "<section id=\"summary\"><dl class=\"totals\">";
  out +=
      "<div><dt>Records</dt><dd id=\"total-records\">" + std::to_string(r.records) + "</dd></div>";
  out += "<div><dt>Employees paid</dt><dd id=\"total-employees\">" +
         std::to_string(r.employee_values.size()) + "</dd></div>";
  out += "<div><dt>Total value</dt><dd id=\"total-value\">" + Number(r.total_value) + "</dd></div>";
  out += "</dl></section>\n";
  out += LifecycleHtml(r.lifecycle);
  if (r.records == 0) {
    out += "<p>The batch holds no records.</p>\n";
  } else {
    out += ConceptsSection(r) + DepartmentsSection(r) + EmployeesSection(r) + DaysSection(r) +
           LargestSection(r);
  }
  out += RunHtml(r.run);
  return out + "</body></html>\n";
}

}  // namespace zorve::host
