/*
 * Renders an employee's explanation, either as a whole page or as sections for another page to
 * embed. ExplanationHtml wraps ExplanationSections between the page head and the closing tags,
 * while the page for corrections calls the head and the sections itself. The sections run from the
 * answer, through any changes since the batch was written, to the selection, settings, rows,
 * totals and logged problems. Table expects cells already escaped, so each caller applies E or a
 * number format first.
 */
#include "host/report/explain_html.h"

#include <fmt/core.h>

#include "host/report/html_parts.h"
#include "host/report/number_grouping.h"

namespace zorve::host {

namespace {

// Figures grouped by thousands, as every page shows them.
std::string Num(double v) { return GroupedNumber(v); }

// The opening tag of a cell; a data cell carries its column's head, which
// the shared style sheet shows beside it when a narrow screen stacks the row.
std::string CellTag(const char* tag, char kind, const std::string& label = {}) {
  // Only 'n' and 'd' become a class; any other kind leaves the cell plain. Head cells pass no
  // label and so get no data-label.
  std::string out = std::string("<") + tag;
  if (kind == 'n' || kind == 'd') out += std::string(" class=\"") + kind + "\"";
  if (!label.empty()) out += " data-label=\"" + E(label) + "\"";
  return out + ">";
}

// Cells already escaped; `kinds[i]`: column i holds numbers ('n': aligned
// right), dates or ranges ('d': kept on one line) or text (' ').
std::string Table(const std::string& id, const std::vector<std::string>& heads,
                  const std::string& kinds,
                  const std::vector<std::pair<std::string, std::vector<std::string>>>& rows) {
  // `kinds` needs a character for every head, and no row may have more cells than there are heads,
  // as both are indexed without a check. The row's class is written unescaped, so it must be a
  // fixed name.
  std::string out = "<div class=\"scroll\"><table id=\"" + id + "\"><thead><tr>";
  for (std::size_t i = 0; i < heads.size(); ++i)
    out += CellTag("th", kinds[i]) + E(heads[i]) + "</th>";
  out += "</tr></thead><tbody>";
  for (const auto& [cls, cells] : rows) {
    out += cls.empty() ? "<tr>" : "<tr class=\"" + cls + "\">";
    for (std::size_t i = 0; i < cells.size(); ++i)
      out += CellTag("td", kinds[i], heads[i]) + cells[i] + "</td>";
    out += "</tr>";
  }
  return out + "</tbody></table></div>";
}

// The batch in place written from other inputs, and records that do not
// follow from the rows: said before anything else.
std::string Changes(const Explanation& x) {
  // The two parts are independent: a mismatch is reported even when nothing changed, and with
  // neither the result is empty.
  std::string out;
  if (!x.mismatch.empty())
    out += "<p class=\"answer\" id=\"mismatch\">Warning: the records the run wrote do not follow from "
           "the rows it read: " + E(x.mismatch) + ".</p>\n";
  if (!x.changed()) return out;
  std::vector<std::pair<std::string, std::vector<std::string>>> rows;
  // The last cell is now minus in place, so 100 in place and 80 now show -20.
  for (const DateDifference& d : x.differences)
    rows.push_back({"", {E(d.concept_code), E(d.date), GroupedCount(d.in_place.records),
                         Num(d.in_place.value), GroupedCount(d.now.records), Num(d.now.value),
                         Num(d.now.value - d.in_place.value)}});
  const std::string body =
      fmt::format("<p>The batch in place was written from other inputs: it holds {} records, total {}; "
                  "the inputs now give {}, total {}.</p>",
                  x.before.records, Num(x.before.value), x.now.records, Num(x.now.value)) +
      Table("differences", {"Concept", "Date", "In place", "Value", "Now", "Value", "Difference"},
            " dnnnnn", rows);
  return out + HtmlSection("changed", "Changed since the batch was written", body);
}

}  // namespace

// The policy refuses everything but inline styles, so a script, image or linked style sheet added
// to a page would not load. The body is left open: the caller must end with the closing tags.
std::string ExplanationPageHead(const std::string& page_title) {
  return "<!DOCTYPE html>\n<html lang=\"en\"><head><meta charset=\"utf-8\">\n"
         "<meta http-equiv=\"Content-Security-Policy\" content=\"default-src 'none'; "
         "style-src 'unsafe-inline'; base-uri 'none'; form-action 'none'\">\n"
         "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n"
         "<title>" + E(page_title) + "</title>\n<style>" + PageStyle() +
         "</style></head>\n<body>\n";
}

std::string ExplanationHtml(const Explanation& x, const std::string& title, bool all_rows) {
  // Plain text until used: the page head escapes its title, and the header line applies E.
  const std::string who = x.employee + (x.name.empty() ? "" : " (" + x.name + ")");
  std::string out = ExplanationPageHead("Explanation: " + who + ", " + title);
  out += "<header><h1>Explanation for " + E(x.employee) + "</h1><p class=\"sub\" id=\"batch\">" +
         E(who) + " · " + E(title) + "</p></header>\n";
  return out + ExplanationSections(x, all_rows) + "</body></html>\n";
}

// The answer and the totals are always written; the other sections appear only when there is
// something to put in them. No page tags are added, so the result can be placed inside another
// page.
std::string ExplanationSections(const Explanation& x, bool all_rows) {
  std::string out = "<p class=\"answer\" id=\"answer\">" + E(x.answer) + "</p>\n";
  out += Changes(x);
  // Masters that could not be read are enough to open the section, even with no selection step;
  // the table then has heads but no rows.
  if (!x.selection.empty() || !x.unread_masters.empty()) {
    std::vector<std::pair<std::string, std::vector<std::string>>> rows;
    for (const SelectionStep& s : x.selection)
      rows.push_back({s.selected ? "" : "unpaid",
                      {E(s.master), E(s.concept_code), E(s.grouping), E(s.data), E(s.trade),
                       E(s.outcome)}});
    std::string body = Table("selection", {"Master", "Concept", "Grouping", "Data", "Trade", "Outcome"},
                             "      ", rows);
    for (const std::string& m : x.unread_masters) body += "<p class=\"note\">" + E(m) + "</p>";
    out += HtmlSection("selected", "Selection", body);
  }
  if (!x.settings.empty()) {
    std::vector<std::pair<std::string, std::vector<std::string>>> rows;
    for (const UsedSetting& u : x.settings) rows.push_back({"", {E(u.label), E(UsedText(u))}});
    out += HtmlSection("settings",
                   "Concept " + x.concept_code +
                       (x.concept_description.empty() ? "" : " (" + x.concept_description + ")"),
                   Table("concept-settings", {"Setting", "As the run used it"}, "  ", rows));
  }
  if (!x.lines.empty()) {
    std::vector<std::pair<std::string, std::vector<std::string>>> rows;
    // Unless all rows are wanted, those outside the window are folded into this one line with
    // their count and dates, and the loop below skips them one by one.
    if (!all_rows && x.outside.count > 0)
      rows.push_back({"unpaid", {fmt::format("{} row{}", x.outside.count, x.outside.count == 1 ? "" : "s"),
                                 "", "", "", "", "", "", "",
                                 "outside the window, not paid: dated " + E(OutsideDates(x.outside))}});
    for (const ExplainedLine& l : x.lines) {
      if (!all_rows && !l.in_window) continue;
      // Three cases follow. A range that was found shows its bounds and factor; a row in the
      // window without one shows "none" and factor 0; a row outside the window without one leaves
      // both cells blank. The quantity looked up is shown whenever a lookup took place, found or
      // not.
      const bool found = l.lookup && l.lookup->found;
      rows.push_back({l.paid ? "" : "unpaid",
                      {E(l.date), E(l.code), Num(l.quantity), l.lookup ? Num(l.lookup->quantity) : "",
                       found ? Num(l.lookup->from) + " to " + Num(l.lookup->to) : (l.in_window ? "none" : ""),
                       l.in_window ? Num(found ? l.lookup->factor : 0) : "", l.paid ? Num(l.value) : "",
                       l.paid && l.number > 0 ? Num(l.number) : "", E(l.note)}});
    }
    // The value is the sum of the rows, while the record count is that of the run, so the two come
    // from different places.
    rows.push_back({"total", {"Total", "", "", "", "", "", Num(x.lines_value),
                              fmt::format("{} records", x.now.records), ""}});
    // One character per column: the range is kept on one line like a date, and code and note are
    // plain text.
    out += HtmlSection("lines", "Production rows of the period",
                   Table("production-lines",
                         {"Date", "Code", "Quantity", "Looked up", "Range", "Factor", "Value", "Record", "Note"},
                         "d nndnnn ", rows));
  }
  std::string totals = fmt::format("<p id=\"totals\">Records the run writes now: {}, total {}.</p>",
                                   x.now.records, Num(x.now.value));
  // The order matters: without a batch in place there is nothing to compare, so that is settled
  // before an empty list of differences is read as "the same".
  if (!x.batch_in_place) {
    totals += "<p class=\"note\">The batch is not written yet: this is what a run would write.</p>";
  } else if (x.differences.empty()) {
    totals += fmt::format("<p class=\"note\">The batch in place holds the same: {} records, total {}.</p>",
                          x.before.records, Num(x.before.value));
  } else {
    totals += fmt::format("<p>The batch in place differs (above): {} records, total {}.</p>",
                          x.before.records, Num(x.before.value));
  }
  // Either text may be empty, and then gets no paragraph.
  for (const std::string& note : {NumbersText(x), MethodText(x)})
    if (!note.empty()) totals += "<p class=\"note\">" + E(note) + "</p>";
  out += HtmlSection("totals", "Totals", totals);
  if (!x.problems.empty()) {
    std::string body;
    for (const std::string& l : x.problems) body += "<p><code>" + E(l) + "</code></p>";
    out += HtmlSection("problems", "Problem lines logged for the employee", body);
  }
  return out;
}

}  // namespace zorve::host
