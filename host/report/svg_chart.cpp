#include "host/report/svg_chart.h"

#include <fmt/core.h>

#include <algorithm>
#include <cmath>

#include "host/report/html_text.h"

namespace zorve::host {

namespace {

double Largest(const std::vector<ChartBar>& bars) {
  double top = 0;
  for (const ChartBar& b : bars) top = std::max(top, b.value);
  return top;
}

// Length of a mark of `value` on a scale where `top` is `full` long.
double Scaled(double value, double top, double full) {
  if (top <= 0 || value <= 0) return 0;
  return value / top * full;
}

// The opening of an SVG chart `width` by `height` units, drawn to the
// page's width.
std::string Open(const std::string& title, int width, int height, std::size_t marks) {
  const std::string t = HtmlEscape(title);
  return fmt::format(
      "<svg class=\"chart\" viewBox=\"0 0 {} {}\" role=\"img\" aria-label=\"{}\" "
      "data-marks=\"{}\"><title>{}</title>",
      width, height, t, marks, t);
}

std::string Mark(double x, double y, double w, double h, const ChartBar& b) {
  return fmt::format(
      "<rect class=\"mark\" x=\"{:.1f}\" y=\"{:.1f}\" width=\"{:.1f}\" height=\"{:.1f}\" "
      "data-value=\"{}\"><title>{}: {}</title></rect>",
      x, y, w, h, b.value, HtmlEscape(b.label), HtmlEscape(b.value_text));
}

// A label cut to `n` characters (UTF-8), with "…" when cut.
std::string Cut(const std::string& s, std::size_t n) {
  std::size_t chars = 0;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if ((static_cast<unsigned char>(s[i]) & 0xC0) != 0x80 && chars++ == n)
      return s.substr(0, i) + "\xE2\x80\xA6";
  }
  return s;
}

// Characters of `s` (UTF-8).
std::size_t Chars(const std::string& s) {
  std::size_t n = 0;
  for (char c : s) n += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
  return n;
}

// The width a text of `chars` characters takes at most, in chart units: the
// page draws chart text at up to 17 units (on a phone), about 0.62 of that
// per character.
constexpr double kCharWidth = 10.6;
double TextWidth(std::size_t chars) { return kCharWidth * static_cast<double>(chars); }

}  // namespace

std::string HorizontalBarChart(const std::string& title, const std::vector<ChartBar>& bars) {
  // Labels on the left cut to what fits there; the bars end where the
  // longest value text still fits on their right.
  constexpr int kWidth = 640, kLabel = 170, kRow = 24, kBar = 16, kLabelChars = 15;
  const int height = kRow * static_cast<int>(bars.size()) + 8;
  const double top = Largest(bars);
  std::size_t value_chars = 0;
  for (const ChartBar& b : bars) value_chars = std::max(value_chars, Chars(b.value_text));
  const double kBars = std::max(60.0, kWidth - kLabel - 6 - 4 - TextWidth(value_chars));
  std::string out = Open(title, kWidth, height, bars.size());
  for (std::size_t i = 0; i < bars.size(); ++i) {
    const ChartBar& b = bars[i];
    const double y = 4 + kRow * static_cast<double>(i);
    const double w = Scaled(b.value, top, kBars);
    out += fmt::format("<text class=\"label\" x=\"{}\" y=\"{:.1f}\" text-anchor=\"end\">{}</text>",
                       kLabel - 6, y + 13, HtmlEscape(Cut(b.label, kLabelChars)));
    out += Mark(kLabel, y, w, kBar, b);
    out += fmt::format("<text class=\"value\" x=\"{:.1f}\" y=\"{:.1f}\">{}</text>", kLabel + w + 6,
                       y + 13, HtmlEscape(b.value_text));
  }
  return out + "</svg>";
}

std::string ColumnChart(const std::string& title, const std::vector<ChartBar>& bars,
                        int label_every) {
  constexpr int kWidth = 640, kHeight = 230, kLeft = 8, kRight = 632, kTop = 22, kBottom = 190;
  const double top = Largest(bars);
  std::string out = Open(title, kWidth, kHeight, bars.size());
  out += fmt::format("<line class=\"axis\" x1=\"{}\" y1=\"{}\" x2=\"{}\" y2=\"{}\"/>", kLeft,
                     kBottom, kRight, kBottom);
  // The largest value, as the scale.
  auto largest = std::find_if(bars.begin(), bars.end(),
                              [&](const ChartBar& b) { return b.value == top && top > 0; });
  if (largest != bars.end()) {
    out += fmt::format("<text class=\"value\" x=\"{}\" y=\"{}\">largest: {}</text>", kLeft,
                       kTop - 5, HtmlEscape(largest->value_text));
  }
  const double slot = bars.empty() ? 0 : double(kRight - kLeft) / double(bars.size());
  // Labels far enough apart not to run into each other, each kept inside
  // the chart.
  std::size_t label_chars = 0;
  for (const ChartBar& b : bars) label_chars = std::max(label_chars, Chars(Cut(b.label, 12)));
  if (label_every > 0 && slot > 0) {
    const double apart = TextWidth(label_chars) + 8;
    label_every = std::max(label_every, static_cast<int>(std::ceil(apart / slot)));
  }
  for (std::size_t i = 0; i < bars.size(); ++i) {
    const ChartBar& b = bars[i];
    const double h = Scaled(b.value, top, kBottom - kTop);
    const double x = kLeft + slot * static_cast<double>(i);
    out += Mark(x + slot * 0.1, kBottom - h, slot * 0.8, h, b);
    if (label_every > 0 && i % static_cast<std::size_t>(label_every) == 0) {
      const std::string label = Cut(b.label, 12);
      const double half = TextWidth(Chars(label)) / 2;
      const double at = std::clamp(x + slot / 2, half + 1, kWidth - half - 1);
      out += fmt::format(
          "<text class=\"label\" x=\"{:.1f}\" y=\"{}\" text-anchor=\"middle\">{}</text>", at,
          kBottom + 18, HtmlEscape(label));
    }
  }
  return out + "</svg>";
}

}  // namespace zorve::host
