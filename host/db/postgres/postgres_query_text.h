// What a PostgreSQL statement's text begins with.
#pragma once

#include <string_view>

namespace zorve::host::pg {

// The first keyword of `sql`, upper-cased, after blanks, comments ("--" to
// the end of the line, nested "/* */") and opening parentheses; empty when
// the text holds none.
std::string_view FirstKeyword(std::string_view sql, char (&buffer)[16]);

// True when `sql` begins as a query does (SELECT, WITH, VALUES or TABLE).
// The text alone cannot prove that a query only reads (a WITH can hold an
// INSERT, a SELECT can call a function that writes), so the engine also runs
// such statements where they cannot write.
bool LooksLikeQuery(std::string_view sql);

// True when `sql` holds nothing but blanks, comments and semicolons.
bool IsBlankSql(std::string_view sql);

// Whether `sql` holds `table` (upper case) as a word, in any case.
bool NamesTable(std::string_view sql, std::string_view table);

}  // namespace zorve::host::pg
