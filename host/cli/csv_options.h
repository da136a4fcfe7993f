// The CSV options that import, export and novelties --csv share:
// --delimiter (',', ';' or tab) and --decimal-comma.
#pragma once

#include <CLI/CLI.hpp>
#include <string>

#include "host/io/table_export.h"

namespace zorve::cli {

struct CsvOptions {
  std::string delimiter;  // as typed; empty: not given
  bool decimal_comma = false;
  bool bom = false;          // written files only
  bool spreadsheet = false;  // written files only
};

// Adds --delimiter and --decimal-comma to `cmd`; `delimiter_help` says what
// happens when no delimiter is given.
void AddCsvOptions(CLI::App& cmd, CsvOptions& options, const std::string& delimiter_help);

// The delimiter given: ',' (or "comma"), ';' (or "semicolon"), a tab (or
// "tab", "\t"); 0 when none was given. False, with `why`, for anything else.
bool DelimiterOf(const CsvOptions& options, char& delimiter, std::string& why);

// The delimiter a written file uses: the one given, else ';' with a decimal
// comma (as spreadsheets that write one expect), else ','.
bool OutputDelimiter(const CsvOptions& options, char& delimiter, std::string& why);

// Adds the options of a written file: --bom, and --spreadsheet (';' unless
// --delimiter says, a decimal comma, the byte-order mark and CRLF line
// ends: what the common desktop spreadsheet opens as it is).
void AddCsvOutputOptions(CLI::App& cmd, CsvOptions& options);

// How a written file is laid out, from the options given. False, with
// `why`, for a delimiter that is none.
bool OutputFormat(const CsvOptions& options, host::CsvFormat& format, std::string& why);

}  // namespace zorve::cli
