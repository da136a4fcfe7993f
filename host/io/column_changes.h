// The values an import changes, per column: how many rows each column
// changes in and the first few changes ("TIPO_NOM: 38 rows, '01' → '1'"),
// so that an operator sees what a file does before and after it goes in.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "host/db/connection.h"

namespace zorve::host {

struct ColumnChange {
  std::string column;
  std::int64_t rows = 0;  // rows whose value in the column changes
  struct Example {
    std::string from, to;  // as FormatCell writes them
    std::int64_t rows = 0;
  };
  // The first distinct changes, in the order they were met.
  std::vector<Example> examples;
  std::int64_t other_rows = 0;  // rows of changes not among the examples

  // "TIPO_NOM: 38 rows, '01' → '1'", or with several changes
  // "NOMBRE: 3 rows, 'Ana' → 'Anna' (2 rows), 'Luis' → 'Luís' (1 row)",
  // then ", ... (N more rows)" for the others.
  std::string Describe() const;
};

// Collects the changes of one import, column by column in the order the
// columns are first changed.
class ColumnChanges {
 public:
  // At most `examples` distinct changes are kept per column.
  explicit ColumnChanges(std::size_t examples = 3) : examples_(examples) {}

  // A row's value in `column` goes from `from` to `to` (which differ).
  void Add(std::string_view column, const Value& from, const Value& to,
           bool decimal_comma);

  const std::vector<ColumnChange>& columns() const { return columns_; }

 private:
  std::size_t examples_;
  std::vector<ColumnChange> columns_;
};

}  // namespace zorve::host
