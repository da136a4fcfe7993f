// The pieces the report's page is made of: sections and tables. Every
// cell carries its column's head (data-label) so that on a narrow screen a
// row can stack as label: value lines instead of running off the side.
#pragma once

#include <string>
#include <vector>

#include "host/report/html_text.h"

namespace zorve::host {

inline std::string E(const std::string& s) { return HtmlEscape(s); }

// kCode: a code or name kept on one line; kWide: long text (a message, a
// list), which on a narrow screen goes under its label.
enum class Cell { kText, kCode, kNumber, kDate, kWide };

struct Column {
  std::string head;
  Cell kind;
};

// A table: `rows` of cells already escaped; the last row is a total when
// `total` is set.
std::string HtmlTable(const std::string& id, const std::vector<Column>& columns,
                      const std::vector<std::vector<std::string>>& rows, bool total = false);

// The style sheet of the report's and the explanation's pages (the
// contents of a <style> element).
const char* PageStyle();

// <section id=...><h2>title</h2>body</section>; `body` is markup.
std::string HtmlSection(const std::string& id, const std::string& title, const std::string& body);

}  // namespace zorve::host
