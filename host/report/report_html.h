// The report of one batch as one self-contained HTML page: no script, no
// file or address loaded from anywhere (a Content-Security-Policy forbids
// it), charts as inline SVG (svg_chart.h), every text from the database
// escaped (html_text.h). Laid out to read on a phone and to print on A4.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "host/report/batch_report.h"

namespace zorve::host {

// The histogram of the employees' totals: ranges of one round width, about
// as many as the square root of the number of employees (at most
// `max_bins`, and one more when the round width needs it), from a multiple
// of the width at or below the smallest total to the largest, which the last
// range includes; one range when all totals are equal.
struct HistogramBin {
  double from = 0, to = 0;  // to is included in the last range only
  std::int64_t employees = 0;
};
std::vector<HistogramBin> Histogram(const std::vector<double>& values, std::size_t max_bins = 12);

// The employees the page lists at most in any one list (outliers, those
// who appear or disappear); it counts the others. A report read only for
// its page needs no more of them (ReportOptions::listed).
inline constexpr std::size_t kPageListed = 25;

// `title` names the batch ("01/OBR 2026-11 period 01, batch 01").
std::string ReportHtml(const BatchReport& report, const std::string& title);

}  // namespace zorve::host
