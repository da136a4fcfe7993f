#include "host/report/explain_html.h"

#include <fmt/core.h>

#include "host/report/html_text.h"

namespace zorve::host {

namespace {

std::string E(const std::string& s) { return HtmlEscape(s); }
std::string Num(double v) { return fmt::format("{}", v); }

constexpr char kStyle[] = R"(
:root { color-scheme: light; --ink: #1b1f24; --muted: #5b6470; --rule: #d5d9de; --mark: #2f6f9f; }
* { box-sizing: border-box; }
body { margin: 0 auto; max-width: 60rem; padding: 1rem; font: 15px/1.45 system-ui, sans-serif;
       color: var(--ink); background: #fff; }
h1 { font-size: 1.45rem; margin: 0 0 .25rem; }
h2 { font-size: 1.15rem; margin: 1.6rem 0 .5rem; border-bottom: 1px solid var(--rule);
     padding-bottom: .2rem; }
p.sub, p.note { color: var(--muted); margin: .2rem 0 .6rem; }
p.answer { font-size: 1.1rem; font-weight: 600; }
.scroll { overflow-x: auto; }
table { border-collapse: collapse; width: 100%; margin: .4rem 0 .8rem;
        font-variant-numeric: tabular-nums; }
th, td { text-align: left; padding: .25rem .5rem; border-bottom: 1px solid var(--rule);
         vertical-align: top; }
th { font-size: .85rem; color: var(--muted); font-weight: 600; }
td.n, th.n { text-align: right; white-space: nowrap; }
td.d { white-space: nowrap; }
tr.unpaid td { color: var(--muted); }
tr.total td { font-weight: 600; border-top: 2px solid var(--ink); }
code { font-size: .9em; white-space: pre-wrap; word-break: break-word; }
@media (max-width: 36rem) { body { font-size: 14px; padding: .6rem; } th, td { padding: .2rem .3rem; } }
@page { size: A4; margin: 14mm; }
@media print { body { max-width: none; padding: 0; font-size: 10pt; } .scroll { overflow: visible; }
               section { break-inside: avoid; } h2 { break-after: avoid; } }
)";

std::string Cell(const char* tag, char kind) {
  if (kind == 'n' || kind == 'd') return std::string("<") + tag + " class=\"" + kind + "\">";
  return std::string("<") + tag + ">";
}

// Cells already escaped; `kinds[i]`: column i holds numbers ('n': aligned
// right), dates or ranges ('d': kept on one line) or text (' ').
std::string Table(const std::string& id, const std::vector<std::string>& heads,
                  const std::string& kinds,
                  const std::vector<std::pair<std::string, std::vector<std::string>>>& rows) {
  std::string out = "<div class=\"scroll\"><table id=\"" + id + "\"><thead><tr>";
  for (std::size_t i = 0; i < heads.size(); ++i)
    out += Cell("th", kinds[i]) + E(heads[i]) + "</th>";
  out += "</tr></thead><tbody>";
  for (const auto& [cls, cells] : rows) {
    out += cls.empty() ? "<tr>" : "<tr class=\"" + cls + "\">";
    for (std::size_t i = 0; i < cells.size(); ++i)
      out += Cell("td", kinds[i]) + cells[i] + "</td>";
    out += "</tr>";
  }
  return out + "</tbody></table></div>";
}

std::string Section(const std::string& id, const std::string& title, const std::string& body) {
  return "<section id=\"" + id + "\"><h2>" + E(title) + "</h2>" + body + "</section>\n";
}

}  // namespace

std::string ExplanationHtml(const Explanation& x, const std::string& title) {
  const std::string who = x.employee + (x.name.empty() ? "" : " (" + x.name + ")");
  std::string out =
      "<!DOCTYPE html>\n<html lang=\"en\"><head><meta charset=\"utf-8\">\n"
      "<meta http-equiv=\"Content-Security-Policy\" content=\"default-src 'none'; "
      "style-src 'unsafe-inline'; base-uri 'none'; form-action 'none'\">\n"
      "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n"
      "<title>Explanation: " + E(who) + ", " + E(title) + "</title>\n<style>" + kStyle +
      "</style></head>\n<body>\n";
  out += "<header><h1>Explanation for " + E(x.employee) + "</h1><p class=\"sub\" id=\"batch\">" +
         E(who) + " · " + E(title) + "</p></header>\n";
  out += "<p class=\"answer\" id=\"answer\">" + E(x.answer) + "</p>\n";
  if (!x.selection.empty() || !x.unread_masters.empty()) {
    std::vector<std::pair<std::string, std::vector<std::string>>> rows;
    for (const SelectionStep& s : x.selection)
      rows.push_back({s.selected ? "" : "unpaid",
                      {E(s.master), E(s.concept_code), E(s.grouping), E(s.data), E(s.trade),
                       E(s.outcome)}});
    std::string body = Table("selection", {"Master", "Concept", "Grouping", "Data", "Trade", "Outcome"},
                             "      ", rows);
    for (const std::string& m : x.unread_masters) body += "<p class=\"note\">" + E(m) + "</p>";
    out += Section("selected", "Selection", body);
  }
  if (!x.settings.empty()) {
    std::vector<std::pair<std::string, std::vector<std::string>>> rows;
    for (const auto& [label, value] : x.settings) rows.push_back({"", {E(label), E(value)}});
    out += Section("settings",
                   "Concept " + x.concept_code +
                       (x.concept_description.empty() ? "" : " (" + x.concept_description + ")"),
                   Table("concept-settings", {"Setting", "As the run used it"}, "  ", rows));
  }
  if (!x.lines.empty()) {
    std::vector<std::pair<std::string, std::vector<std::string>>> rows;
    for (const ExplainedLine& l : x.lines) {
      const bool found = l.lookup && l.lookup->found;
      rows.push_back({l.paid ? "" : "unpaid",
                      {E(l.date), E(l.code), Num(l.quantity), l.lookup ? Num(l.lookup->quantity) : "",
                       found ? Num(l.lookup->from) + " to " + Num(l.lookup->to) : (l.in_window ? "none" : ""),
                       l.in_window ? Num(found ? l.lookup->factor : 0) : "", l.paid ? Num(l.value) : "",
                       l.paid ? Num(l.number) : "", E(l.note)}});
    }
    rows.push_back({"total", {"Total", "", "", "", "", "", Num(x.lines_value),
                              fmt::format("{} records", x.now.records), ""}});
    out += Section("lines", "Production rows of the period",
                   Table("production-lines",
                         {"Date", "Code", "Quantity", "Looked up", "Range", "Factor", "Value", "Record", "Note"},
                         "d nndnnn ", rows));
  }
  std::string totals = fmt::format("<p id=\"totals\">Records the run writes now: {}, total {}.</p>",
                                   x.now.records, Num(x.now.value));
  if (!x.batch_in_place) {
    totals += "<p class=\"note\">The batch is not written yet: this is what a run would write.</p>";
  } else if (x.differences.empty()) {
    totals += fmt::format("<p class=\"note\">The batch in place holds the same: {} records, total {}.</p>",
                          x.before.records, Num(x.before.value));
  } else {
    totals += fmt::format("<p>The batch in place differs: {} records, total {}.</p>", x.before.records,
                          Num(x.before.value));
    std::vector<std::pair<std::string, std::vector<std::string>>> rows;
    for (const DateDifference& d : x.differences)
      rows.push_back({"", {E(d.concept_code), E(d.date), std::to_string(d.in_place.records),
                           Num(d.in_place.value), std::to_string(d.now.records), Num(d.now.value),
                           Num(d.now.value - d.in_place.value)}});
    totals += Table("differences", {"Concept", "Date", "In place", "Value", "Now", "Value", "Difference"},
                    " dnnnnn", rows);
  }
  out += Section("totals", "Totals", totals);
  if (!x.problems.empty()) {
    std::string body;
    for (const std::string& l : x.problems) body += "<p><code>" + E(l) + "</code></p>";
    out += Section("problems", "Problem lines logged for the employee", body);
  }
  return out + "</body></html>\n";
}

}  // namespace zorve::host
