// One employee's explanation (host/runtime/explain/explanation.h) as one
// self-contained HTML page in the look of the batch report: no script, no
// file or address loaded from anywhere, every text from the database
// escaped (html_text.h).
#pragma once

#include <string>

#include "host/runtime/explain/explanation.h"

namespace zorve::host {

// `title` names the batch ("01/OBR 2026-11 period 01, batch 01"). The
// rows outside the window are one line unless `all_rows`.
std::string ExplanationHtml(const Explanation& x, const std::string& title, bool all_rows = false);

// The page's parts, for a page that shows explanations among other things:
// its opening up to <body> (`page_title` escaped here), and the sections
// of one explanation (its answer first).
std::string ExplanationPageHead(const std::string& page_title);
std::string ExplanationSections(const Explanation& x, bool all_rows = false);

}  // namespace zorve::host
