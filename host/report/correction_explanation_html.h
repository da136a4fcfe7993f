// An employee's lines in a batch of corrections
// (host/runtime/explain/correction_explanation.h) as one self-contained
// HTML page in the look of the explanation's: per batch corrected, the
// table of what was paid, what this batch corrects, what is due now and
// what is left, then the employee's explanation in the corrected period.
// Every text from the database is escaped.
#pragma once

#include <string>

#include "host/runtime/explain/correction_explanation.h"

namespace zorve::host {

// `title` names the batch of corrections.
std::string CorrectionExplanationHtml(const CorrectionExplanation& x, const std::string& title,
                                      bool all_rows = false);

}  // namespace zorve::host
