/*
 * Registers the CSV options of a verb and turns what was typed into a separator byte and a file
 * layout. The parser stores any text in CsvOptions; it is judged only when the verb asks.
 * OutputFormat goes through OutputDelimiter to DelimiterOf, so both accept the same spellings and
 * report the same message.
 */
#include "host/cli/csv_options.h"

namespace zorve::cli {

void AddCsvOptions(CLI::App& cmd, CsvOptions& options, const std::string& delimiter_help) {
  // The completion offers the delimiters for a value named DELIMITER.
  cmd.add_option("--delimiter", options.delimiter,
                 "field delimiter: ',' ';' or tab (also comma, semicolon, tab); " + delimiter_help)
      ->type_name("DELIMITER");
  cmd.add_flag("--decimal-comma", options.decimal_comma,
               "reals written with a decimal comma (12,5), without thousands separators");
}

bool DelimiterOf(const CsvOptions& options, char& delimiter, std::string& why) {
  const std::string& d = options.delimiter;
  if (d.empty()) {
    delimiter = 0;
  } else if (d == "," || d == "comma") {
    delimiter = ',';
  } else if (d == ";" || d == "semicolon") {
    delimiter = ';';
  } else if (d == "\t" || d == "tab" || d == "\\t") {
    // Besides a real tab and the word, the two characters backslash and t count, since a shell
    // passes '\t' in plain quotes on unchanged.
    delimiter = '\t';
  } else {
    why = "--delimiter '" + d + "' is not one of ',' ';' or tab";
    return false;
  }
  return true;
}

bool OutputDelimiter(const CsvOptions& options, char& delimiter, std::string& why) {
  if (!DelimiterOf(options, delimiter, why)) return false;
  // A typed delimiter wins over both flags: --spreadsheet with --delimiter comma keeps ',' beside
  // the decimal comma.
  if (delimiter == 0) delimiter = options.decimal_comma || options.spreadsheet ? ';' : ',';
  return true;
}

void AddCsvOutputOptions(CLI::App& cmd, CsvOptions& options) {
  cmd.add_flag("--bom", options.bom,
               "begin the file with a UTF-8 byte-order mark, by which spreadsheets "
               "tell UTF-8 from a legacy code page");
  cmd.add_flag("--spreadsheet", options.spreadsheet,
               "write what the common desktop spreadsheet opens as it is: fields "
               "separated by ';' (unless --delimiter says), a decimal comma, a "
               "byte-order mark and CRLF line ends");
}

bool OutputFormat(const CsvOptions& options, host::CsvFormat& format, std::string& why) {
  // On failure the rest of `format` stays untouched, so callers must not use it.
  if (!OutputDelimiter(options, format.delimiter, why)) return false;
  format.decimal_comma = options.decimal_comma || options.spreadsheet;
  format.bom = options.bom || options.spreadsheet;
  format.crlf = options.spreadsheet;
  return true;
}

}  // namespace zorve::cli
