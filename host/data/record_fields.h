// Conversions between a record buffer's fields and the values a statement
// binds or returns, shared by the record table's reading and its adding:
// texts and their capacity, dates as "YYYY-MM-DD", numbers met in text
// columns, cache keys of fetches.
#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <string_view>

#include "contracts/record_buffer.h"
#include "contracts/record_date.h"
#include "contracts/table.h"
#include "host/db/connection.h"

namespace zorve::host::fields {

// Appends a parameter value to a cache key, tagged by its type.
void AppendKeyValue(const Value& v, std::string& key);

// The cache key of the fetch of `table` by `values` (the bound key).
void FetchCacheKey(TableId table, std::span<const Value> values,
                   std::string& key);

// Characters a text field holds.
std::size_t Capacity(const FieldDef& f);

// The text `v` holds, made an empty text first when it holds another kind.
std::string& AsString(Value& v);

// "YYYY-MM-DD" of a record date, with no check: a date that does not exist
// reaches the database as written, which refuses it.
void FormatIsoDate(const RecordDate& d, std::string& out);

// Reads "YYYY-MM-DD" (anything after it, such as a time, is ignored).
bool ParseIsoDate(std::string_view s, RecordDate& d);

// Text form of a number met in a text column.
std::string_view NumberText(const Value& v, char (&buf)[32]);

// Fills one field of a cleared buffer from a non-NULL column value.
void FillField(const FieldDef& f, const Value& v, char* p);

// The parameter value of one field of `buf`. `trim_text`: zero-terminated
// text without its trailing blanks too (key lookups).
void BindField(const RecordBuffer& buf, std::size_t i, bool trim_text,
               Value& v);

// Whether the `n` bytes at `a` and at `b` are equal, compared a word at a
// time (fields are a few words long: a call to memcmp would cost more).
bool SameBytes(const char* a, const char* b, std::size_t n);

// The layout's column names in order, separated by ", ".
std::string ColumnList(const RecordLayout& layout);

}  // namespace zorve::host::fields
