// Small charts drawn as inline SVG, for a page that needs no script and
// loads nothing: every value is one mark (a <rect class="mark"> carrying
// its value in data-value and, as a tooltip, its label and value), scaled
// to the largest value; labels and values are text of the page, escaped.
#pragma once

#include <string>
#include <vector>

namespace zorve::host {

struct ChartBar {
  std::string label;       // UTF-8
  double value = 0;        // below 0 is drawn as 0
  std::string value_text;  // how the value is shown
};

// One horizontal bar per entry, its label on the left and its value on the
// right: for a few named totals (concepts, departments).
std::string HorizontalBarChart(const std::string& title, const std::vector<ChartBar>& bars);

// One column per entry, left to right, with every `label_every`-th label
// under its column and the largest value on the axis: for a series (days,
// histogram bins).
std::string ColumnChart(const std::string& title, const std::vector<ChartBar>& bars,
                        int label_every = 1);

}  // namespace zorve::host
