// An explanation (host/runtime/explain/explanation.h) as rows of text, one
// per selection step, setting, line, record and log line, so that two
// explanations can be compared line for line with a readable difference.
#pragma once

#include <string>
#include <vector>

#include "host/runtime/explain/explain_run.h"
#include "host/runtime/explain/explanation.h"

namespace zorve::testing {

// `numbers`: the record numbers are part of the rows; without, they are
// left out (an explanation that could not tell them against one that did).
std::vector<std::string> ExplanationRows(const host::Explanation& x, bool numbers);

// Explains `code` both ways, the whole dry run and the run focused on the
// employee, expects the two the same row for row (the record numbers too,
// where the focused one tells them), and gives the whole one.
host::ExplainResult ExplainBothWays(host::Session& session, void (*entry)(), const std::string& code);

}  // namespace zorve::testing
