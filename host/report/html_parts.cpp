#include "host/report/html_parts.h"

namespace zorve::host {

namespace {

// The class of a column's cells: numbers align right, neither numbers nor
// dates break across lines.
const char* CellClass(Cell kind) {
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
  return "";
}

}  // namespace

std::string HtmlTable(const std::string& id, const std::vector<Column>& columns,
                      const std::vector<std::vector<std::string>>& rows, bool total) {
  std::string out = "<table id=\"" + id + "\"><thead><tr>";
  for (const Column& c : columns)
    out += std::string("<th") + CellClass(c.kind) + ">" + E(c.head) + "</th>";
  out += "</tr></thead><tbody>";
  for (std::size_t r = 0; r < rows.size(); ++r) {
    const bool last = total && r + 1 == rows.size();
    out += last ? "<tr class=\"total\">" : "<tr>";
    for (std::size_t i = 0; i < rows[r].size() && i < columns.size(); ++i)
      out += std::string("<td") + CellClass(columns[i].kind) + " data-label=\"" +
             E(columns[i].head) + "\">" + rows[r][i] + "</td>";
    out += "</tr>";
  }
  return out + "</tbody></table>";
}

std::string HtmlSection(const std::string& id, const std::string& title, const std::string& body) {
  return "<section id=\"" + id + "\"><h2>" + E(title) + "</h2>" + body + "</section>\n";
}

}  // namespace zorve::host
