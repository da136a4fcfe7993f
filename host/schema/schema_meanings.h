// What each table and column of the schema means, in one table that
// `zorve columns` prints and docs/schema.md repeats (a test holds the two
// together). The columns themselves come from the record layouts.
#pragma once

#include <string_view>

namespace zorve::host {

// One line on table `table`, or "" when there is none.
std::string_view TableMeaning(std::string_view table);

// What column `column` of `table` holds, or "" when there is none (every
// column of the schema has one; a test checks it).
std::string_view ColumnMeaning(std::string_view table, std::string_view column);

}  // namespace zorve::host
