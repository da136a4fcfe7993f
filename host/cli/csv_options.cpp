#include "host/cli/csv_options.h"

namespace zorve::cli {

void AddCsvOptions(CLI::App& cmd, CsvOptions& options, const std::string& delimiter_help) {
  cmd.add_option("--delimiter", options.delimiter,
                 "field delimiter: ',' ';' or tab (also comma, semicolon, tab); " + delimiter_help);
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
    delimiter = '\t';
  } else {
    why = "--delimiter '" + d + "' is not one of ',' ';' or tab";
    return false;
  }
  return true;
}

bool OutputDelimiter(const CsvOptions& options, char& delimiter, std::string& why) {
  if (!DelimiterOf(options, delimiter, why)) return false;
  if (delimiter == 0) delimiter = options.decimal_comma ? ';' : ',';
  return true;
}

}  // namespace zorve::cli
