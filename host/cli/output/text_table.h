// TextTable: rows of text cells lined up in columns for the terminal. Each
// column is as wide as its widest cell, counted in characters of UTF-8
// text; cells stand two blanks apart, aligned left, or right (numbers).
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace zorve::cli {

class TextTable {
 public:
  // `right[i]`: column i is aligned right. Every row has as many cells.
  explicit TextTable(std::vector<bool> right);

  void Add(std::vector<std::string> cells);

  // A table too large to hold is printed in two passes: Measure every row
  // (the columns widen to fit it; nothing is kept), then Format each.
  void Measure(const std::vector<std::string>& cells);
  std::string Format(const std::vector<std::string>& cells) const;

  std::size_t rows() const { return rows_.size(); }
  // Row `i` as one line, without trailing blanks or a line break.
  std::string Line(std::size_t i) const;

 private:
  std::vector<bool> right_;
  std::vector<std::size_t> widths_;
  std::vector<std::vector<std::string>> rows_;
};

}  // namespace zorve::cli
