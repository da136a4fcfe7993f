// An employee's explanation (host/runtime/explain/explanation.h) for a person on a
// terminal (aligned tables, text from the database escaped) and for a
// program (one JSON document, UTF-8, exact).
#pragma once

#include <string>
#include <string_view>

#include "host/runtime/batch/batch_state.h"
#include "host/runtime/explain/explanation.h"

namespace zorve::cli {

// `title` names the batch ("01/OBR 2026-11 period 01, batch 01"). The
// rows outside the window are one line (count and dates) unless
// `all_rows`, which lists each of them.
std::string ExplanationText(const host::Explanation& x, const std::string& title,
                            bool all_rows = false);
// `state`, when given, is the batch's state as the read verbs tell it
// ("state": whether it is approved or closed and changed since), as
// `zorve report --json` gives it.
std::string ExplanationJson(const host::Explanation& x, const std::string& title,
                            bool all_rows = false, const host::BatchStatus* state = nullptr,
                            std::string_view database = {});


// "paid", "not_in_emp", "not_selected" or "nothing_paid".
std::string StatusName(host::ExplainStatus status);

}  // namespace zorve::cli
