// CSV text as RFC 4180 describes it: records separated by line breaks,
// fields by a delimiter (a comma, or the semicolon or tab that spreadsheets
// write in many locales); a field that holds the delimiter, a quote or a
// line break is enclosed in quotes, and a quote inside it is doubled.
// Fields are bytes (UTF-8 for zorve); nothing is trimmed or converted.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace zorve::host::csv {

// The delimiters a file may use.
inline constexpr char kDelimiters[] = {',', ';', '\t'};

// The delimiter `c` as a person reads it: "','", "';'", "tab".
std::string DelimiterName(char c);

// The delimiter of a file whose first line (its header) is the start of
// `text`: the one of kDelimiters that appears most often outside quotes in
// that line; a comma when none appears (a one-column file).
char DetectDelimiter(std::string_view text);

// Reads records one at a time from a whole text held in memory.
//
// Line breaks are CRLF, LF or a lone CR; inside quotes they belong to the
// field. A UTF-8 byte-order mark at the very start is skipped. An empty
// line is a record of one empty field, as the RFC has it. The reader refuses
// a quote inside an unquoted field, anything but a comma or a line break
// after a closing quote, and a quoted field that is never closed; it then
// stops, with error() saying what and where.
class Reader {
 public:
  // `text` must outlive the reader; fields are separated by `delimiter`.
  explicit Reader(std::string_view text, char delimiter = ',');

  // Reads the next record into `fields`. False at the end of the text or on
  // a malformed record (error() is then set).
  bool Next(std::vector<std::string>& fields);

  // Line (from 1) on which the record last read begins.
  int line() const { return record_line_; }
  // Empty unless Next() stopped at a malformed record.
  const std::string& error() const { return error_; }

 private:
  // Consumes a line break at pos_ (CRLF, LF or CR) if there is one.
  bool LineBreak();

  std::string_view text_;
  char delimiter_;
  std::size_t pos_ = 0;
  int line_ = 1;         // line at pos_
  int record_line_ = 0;  // line on which the last record begins
  std::string error_;
};

// True when `field` must be quoted: it holds the delimiter, a quote or a
// line break, or begins or ends with a blank or a tab (kept safe from
// programs that trim unquoted fields).
bool NeedsQuotes(std::string_view field, char delimiter = ',');

// Appends `field` to `out`, quoted when it needs to be.
void AppendField(std::string& out, std::string_view field, char delimiter = ',');

// Appends one record: the fields separated by `delimiter`, then
// `line_end` ("\n", or "\r\n" as spreadsheets write) (a record of one
// empty field is written "" so that it is not a blank line).
void AppendRecord(std::string& out, std::span<const std::string> fields,
                  char delimiter = ',', std::string_view line_end = "\n");

// The UTF-8 byte-order mark, by which spreadsheets tell a UTF-8 file from
// one in a legacy code page.
inline constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

}  // namespace zorve::host::csv
