/*
 * Builds the shared pieces of an HTML page as strings: one constant style sheet, tables and titled
 * sections. Column heads and section titles are escaped here, while cells, ids and section bodies
 * go in unchanged, so whoever passes them must have made them fit for markup. The class names and
 * data-label attributes written into a table are what the style sheet's selectors act on, so
 * markup and style have to change together.
 */
#include "host/report/html_parts.h"

namespace zorve::host {

namespace {

// The pages' one style sheet: a reading width on a desktop, tables that
// stack as label: value lines on a phone, A4 in print.
constexpr char kPageStyle[] = R"(
:root { color-scheme: light; --ink: #1b1f24; --muted: #5b6470; --rule: #d5d9de;
        --mark: #2f6f9f; --alert: #9b2c1f; --ok: #2d6a3e; }
* { box-sizing: border-box; }
html { -webkit-text-size-adjust: 100%; }
body { margin: 0 auto; max-width: 60rem; padding: 1rem; font: 15px/1.45 system-ui, sans-serif;
       color: var(--ink); background: #fff; }
h1 { font-size: 1.45rem; margin: 0 0 .25rem; }
h2 { font-size: 1.15rem; margin: 1.6rem 0 .5rem; border-bottom: 1px solid var(--rule);
     padding-bottom: .2rem; }
h3 { font-size: 1rem; margin: 1rem 0 .3rem; }
p.sub, p.note { color: var(--muted); margin: .2rem 0 .6rem; }
p.alert { color: var(--alert); margin: .3rem 0; }
p.ok { color: var(--ok); margin: .3rem 0; }
p.answer { font-size: 1.1rem; font-weight: 600; }
dl.totals { display: flex; flex-wrap: wrap; gap: .6rem 2rem; margin: .8rem 0; }
dl.totals div { min-width: 8rem; max-width: 100%; }
dl.totals dd { overflow-wrap: anywhere; }
dl.totals dt { color: var(--muted); font-size: .85rem; }
dl.totals dd { margin: 0; font-size: 1.35rem; font-weight: 600;
               font-variant-numeric: tabular-nums; }
table { border-collapse: collapse; width: 100%; margin: .4rem 0 .8rem;
        font-variant-numeric: tabular-nums; }
th, td { text-align: left; padding: .25rem .5rem; border-bottom: 1px solid var(--rule);
         vertical-align: top; }
th { font-size: .85rem; color: var(--muted); font-weight: 600; }
td.n, th.n { text-align: right; white-space: nowrap; }
td.d, td.c { white-space: nowrap; }
td.w { overflow-wrap: anywhere; }
tr.total td { font-weight: 600; border-top: 2px solid var(--ink); }
tr.unpaid td { color: var(--muted); }
.scroll { overflow-x: auto; }
svg.chart { display: block; width: 100%; height: auto; margin: .3rem 0 .8rem; }
svg.chart .mark { fill: var(--mark); }
svg.chart text { font: 12px system-ui, sans-serif; fill: var(--ink); }
svg.chart .axis { stroke: var(--muted); stroke-width: 1; }
ul.subjects, ul.reasons { margin: .2rem 0 0; padding-left: 1.2rem; }
ul.subjects { color: var(--muted); }
p.employees { margin: .2rem 0 0; color: var(--muted); }
code { font-size: .9em; white-space: pre-wrap; overflow-wrap: anywhere; }
code.command { display: block; color: var(--muted); margin-top: .2rem; white-space: normal; }
code.command span { display: inline-block; max-width: 100%; overflow-wrap: anywhere; }
.running { display: none; }
@media (max-width: 40rem) {
  body { font-size: 14px; padding: .6rem; }
  svg.chart text { font-size: 17px; }
  /* A row becomes a block of label: value lines, so no table is wider
     than the screen. */
  table, thead, tbody, tr, th, td { display: block; width: auto; }
  thead { display: none; }
  tr { border-bottom: 1px solid var(--rule); padding: .3rem 0; }
  tr.total { border-top: 2px solid var(--ink); }
  td { border: 0; padding: .05rem 0; display: flex; gap: .8rem; justify-content: space-between; }
  td::before { content: attr(data-label); color: var(--muted); font-size: .85rem;
               flex: 0 0 auto; }
  td.n, td.d, td.c { white-space: normal; overflow-wrap: anywhere; text-align: right; }
  td.w { display: block; }
  td.w::before { display: block; }
  tr.total td { border-top: 0; }
}
@page { size: A4; margin: 14mm; }
@media print {
  body { max-width: none; padding: 0; font-size: 9.5pt; }
  /* A heading stays with what follows it: never the last line of a page. */
  h2, h3, p.sub { break-after: avoid-page; }
  section > h2 + *, h3 + *, h2 + p.sub + * { break-before: avoid-page; }
  tr, dl.totals div, svg.chart { break-inside: avoid; }
  p.note + #no-problems { break-before: avoid-page; }
  svg.chart { max-height: 8cm; width: auto; max-width: 100%; }
  svg.chart .mark { fill: #555; }
  a { color: inherit; text-decoration: none; }
  .scroll { overflow: visible; }
}
)";


// The class of a column's cells: numbers align right, neither numbers nor
// dates break across lines.
const char* CellClass(Cell kind) {
  // The returned text begins with a blank because it is joined straight onto the tag name: "<td"
  // followed by the text for kNumber gives <td class="n">. A new kind of cell needs a case here
  // and a matching rule in the style sheet.
  switch (kind) {
    case Cell::kNumber:
      return " class=\"n\"";
    case Cell::kDate:
      return " class=\"d\"";
    case Cell::kCode:
      return " class=\"c\"";
    case Cell::kWide:
      return " class=\"w\"";
    case Cell::kText:
      break;
  }
  // Plain text ends here: with no attribute the tag stays a bare <td> or <th>.
  return "";
}

}  // namespace

// Writes one head row from the columns, then a body row for each entry of rows. With no rows the
// result is still a complete table, with a head and an empty body. The id goes into its attribute
// unescaped, so it must be a plain name.
std::string HtmlTable(const std::string& id, const std::vector<Column>& columns,
                      const std::vector<std::vector<std::string>>& rows, bool total) {
  std::string out = "<table id=\"" + id + "\"><thead><tr>";
  for (const Column& c : columns)
    out += std::string("<th") + CellClass(c.kind) + ">" + E(c.head) + "</th>";
  out += "</tr></thead><tbody>";
  for (std::size_t r = 0; r < rows.size(); ++r) {
    // The total is recognised by position alone: with three rows and `total` set, r = 2 gets the
    // class. The caller therefore has to put the total row last.
    const bool last = total && r + 1 == rows.size();
    out += last ? "<tr class=\"total\">" : "<tr>";
    // Stops at the shorter of the row and the columns, so columns[i] stays in range: of seven
    // cells under six columns the seventh is dropped, and a short row ends early. The head is
    // escaped again because here it sits in a quoted attribute, where a quotation mark would end
    // it; the cell is not, since a second escaping would show &amp; as text.
    for (std::size_t i = 0; i < rows[r].size() && i < columns.size(); ++i)
      out += std::string("<td") + CellClass(columns[i].kind) + " data-label=\"" +
             E(columns[i].head) + "\">" + rows[r][i] + "</td>";
    out += "</tr>";
  }
  return out + "</tbody></table>";
}

// The text has static storage, so the pointer stays valid for the whole run and must not be freed.
const char* PageStyle() { return kPageStyle; }

// Of the three arguments the title alone is treated as text and escaped. An already escaped title
// would show its character references, and a body holding raw text would be read as markup.
std::string HtmlSection(const std::string& id, const std::string& title, const std::string& body) {
  return "<section id=\"" + id + "\"><h2>" + E(title) + "</h2>" + body + "</section>\n";
}

}  // namespace zorve::host
