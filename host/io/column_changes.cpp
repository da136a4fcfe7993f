/*
 * Tallies changed values per column and words them for a message. Values are compared and kept as
 * FormatCell text, and each Add counts its row once in rows and once in either an example or
 * other_rows, so the two sides always agree.
 */
#include "host/io/column_changes.h"

#include "host/io/cell_value.h"

namespace zorve::host {

namespace {

std::string Rows(std::int64_t n) { return std::to_string(n) + (n == 1 ? " row" : " rows"); }

}  // namespace

std::string ColumnChange::Describe() const {
  std::string out = column + ": " + Rows(rows);
  // A single change that covers every row omits its own count, which would only repeat the total.
  const bool one = examples.size() == 1 && other_rows == 0;
  for (const Example& e : examples) {
    out += ", " + QuoteCell(e.from) + " → " + QuoteCell(e.to);
    if (!one) out += " (" + Rows(e.rows) + ")";
  }
  if (other_rows > 0) out += ", ... (" + std::to_string(other_rows) + " more)";
  return out;
}

void ColumnChanges::Add(std::string_view column, const Value& from, const Value& to,
                        bool decimal_comma) {
  ColumnChange* change = nullptr;
  for (ColumnChange& c : columns_)
    if (c.column == column) change = &c;
  if (!change) {
    columns_.push_back(ColumnChange{std::string(column), 0, {}, 0});
    // Taken after push_back, which may move the elements.
    change = &columns_.back();
  }
  ++change->rows;
  const std::string a = FormatCell(from, decimal_comma), b = FormatCell(to, decimal_comma);
  for (ColumnChange::Example& e : change->examples) {
    if (e.from == a && e.to == b) {
      ++e.rows;
      return;
    }
  }
  if (change->examples.size() < examples_) {
    change->examples.push_back({a, b, 1});
  } else {
    ++change->other_rows;
  }
}

}  // namespace zorve::host
