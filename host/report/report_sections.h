// The sections of the report's page, each made by a file of its own
// (summary_html.cpp, comparison_html.cpp, outliers_html.cpp) from what
// ReadBatchReport read; report_html.cpp puts them in order.
#pragma once

#include <string>

#include "host/report/batch_report.h"

namespace zorve::host {

// The opening lines: the problems of the run (how many lines, in how many
// groups, the largest groups) and whether records were refused, the batch
// compared with, then the batch's totals.
std::string SummaryHtml(const BatchReport& report);

// What stands out: the employees ranked by distance from their group, each
// with its figures and the command that explains it, and the groups whose
// total moved. "Nothing stands out" when nothing does.
std::string OutliersHtml(const BatchReport& report);

// The batch against the batch compared with: per concept and department
// before, after and change; the employees whose value changed most, and
// those who appear or disappear. Empty without a comparison.
std::string ComparisonHtml(const BatchReport& report);

// `zorve VERB DB --tipo ... --envio E` for the report's batch, DB the
// database as the report was given it (BatchReport::target; "DB" when not
// known), each value quoted for a shell when it needs it.
std::string BatchCommand(const char* verb, const BatchKey& key, const std::string& database);

// BatchCommand("explain", ...) with " --employee CODE".
std::string ExplainCommand(const BatchKey& key, const std::string& database,
                           const std::string& employee);

// A command as page markup: a <code> block that breaks only between its
// words, each option kept with its value.
std::string CommandHtml(const std::string& command);

// A change as the page shows it: a sign, then the grouped sum.
std::string SignedSum(double v);

// A share as a percentage with one decimal ("-40.0%").
std::string Percent(double share);

}  // namespace zorve::host
