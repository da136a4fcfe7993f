// An employee's explanation (host/runtime/explain/explanation.h) for a person on a
// terminal (aligned tables, text from the database escaped) and for a
// program (one JSON document, UTF-8, exact).
#pragma once

#include <string>

#include "host/runtime/explain/explanation.h"

namespace zorve::cli {

// `title` names the batch ("01/OBR 2026-11 period 01, batch 01"). The
// rows outside the window are one line (count and dates) unless
// `all_rows`, which lists each of them.
std::string ExplanationText(const host::Explanation& x, const std::string& title,
                            bool all_rows = false);
std::string ExplanationJson(const host::Explanation& x, const std::string& title,
                            bool all_rows = false);


// "paid", "not_in_emp", "not_selected" or "nothing_paid".
std::string StatusName(host::ExplainStatus status);

}  // namespace zorve::cli
