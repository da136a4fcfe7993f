// An employee's lines in a batch of corrections
// (host/runtime/explain/correction_explanation.h) for a person on a
// terminal and for a program (one JSON document, UTF-8, exact): per batch
// corrected, per concept and date what was paid, what this batch corrects,
// what the inputs give now and what is left, then the employee's
// explanation in the corrected period as computed now.
#pragma once

#include <string>

#include "host/runtime/explain/correction_explanation.h"

namespace zorve::cli {

// `title` names the batch of corrections.
std::string CorrectionExplanationText(const host::CorrectionExplanation& x,
                                      const std::string& title, bool all_rows = false);
std::string CorrectionExplanationJson(const host::CorrectionExplanation& x,
                                      const std::string& title, bool all_rows = false);

}  // namespace zorve::cli
