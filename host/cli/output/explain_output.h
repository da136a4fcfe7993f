// An employee's explanation (host/runtime/explain/explanation.h) for a person on a
// terminal (aligned tables, text from the database escaped) and for a
// program (one JSON document, UTF-8, exact).
#pragma once

#include <string>

#include "host/runtime/explain/explanation.h"

namespace zorve::cli {

// `title` names the batch ("01/OBR 2026-11 period 01, batch 01").
std::string ExplanationText(const host::Explanation& x, const std::string& title);
std::string ExplanationJson(const host::Explanation& x, const std::string& title);

// "paid", "not_in_emp", "not_selected" or "nothing_paid".
std::string StatusName(host::ExplainStatus status);

}  // namespace zorve::cli
