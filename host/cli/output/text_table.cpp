/*
 * Lines up rows by keeping one running width per column: Add and Measure widen it, Format and Line
 * pad to it. A line formatted before the widest row was measured is narrower than later ones, so
 * the rows all go in first.
 */
#include "host/cli/output/text_table.h"

#include <algorithm>
#include <string_view>

namespace zorve::cli {

namespace {

// Characters (not bytes) of UTF-8 text.
std::size_t Width(std::string_view s) {
  std::size_t n = 0;
  // Continuation bytes (10xxxxxx) are not counted: "é", the bytes C3 A9, adds 1.
  for (char c : s) n += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
  return n;
}

}  // namespace

TextTable::TextTable(std::vector<bool> right)
    : right_(std::move(right)), widths_(right_.size(), 0) {}

void TextTable::Add(std::vector<std::string> cells) {
  // A short row gets empty cells, a long one loses its extra cells.
  cells.resize(right_.size());
  Measure(cells);
  rows_.push_back(std::move(cells));
}

void TextTable::Measure(const std::vector<std::string>& cells) {
  for (std::size_t i = 0; i < cells.size() && i < widths_.size(); ++i)
    widths_[i] = std::max(widths_[i], Width(cells[i]));
}

std::string TextTable::Line(std::size_t row) const { return Format(rows_[row]); }

std::string TextTable::Format(const std::vector<std::string>& cells) const {
  std::string out;
  for (std::size_t i = 0; i < cells.size() && i < widths_.size(); ++i) {
    // The min keeps the unsigned subtraction from wrapping when a cell is wider than anything
    // measured.
    const std::string pad(widths_[i] - std::min(widths_[i], Width(cells[i])), ' ');
    if (i) out += "  ";
    out += right_[i] ? pad + cells[i] : cells[i] + pad;
  }
  while (!out.empty() && out.back() == ' ') out.pop_back();
  return out;
}

}  // namespace zorve::cli
