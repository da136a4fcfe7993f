// zorve export DB TABLE [--output FILE] [--delimiter D] [--decimal-comma]:
// writes one table as CSV.
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "host/cli/commands.h"
#include "host/cli/csv_options.h"
#include "host/cli/exit_codes.h"
#include "host/cli/verb_database.h"
#include "host/cli/whole_file.h"
#include "host/io/table_columns.h"
#include "host/io/table_export.h"

namespace zorve::cli {

namespace {

// An empty `output` stands for standard output; Export tests it wherever the two ways differ.
struct ExportArgs {
  std::string db;
  std::string table;
  std::string output;
  CsvOptions csv;
};

// Settles the table and the format before opening the database, and opens the database before the
// output file. A mistyped name thus costs no connection, and a database that cannot be opened
// leaves the output alone.
int Export(const ExportArgs& a) {
  // The lookup takes any case; later messages use the name in the table's own entry and not the
  // one typed.
  const host::TableInfo* table = host::FindTable(a.table);
  if (!table) {
    return Fail(kExitUsage, "'" + a.table + "' is not a table (the tables: " +
                                host::TableNames(false) + ")");
  }
  host::CsvFormat format;
  std::string why;
  if (!OutputFormat(a.csv, format, why)) return Fail(kExitUsage, why);
  int code = kExitOk;
  std::unique_ptr<host::Connection> db = OpenForReading(a.db, code);
  if (!db) return code;

  // A file is written whole or not at all (whole_file.h).
  WholeFile file;
  if (!a.output.empty() && !file.Open(a.output, why)) return Fail(kExitFailure, why);

  std::int64_t rows = 0;
  ErrorState err;
  // The rows are handed on piece by piece and go straight to the chosen output, so the lambda
  // builds up no copy of the table. `err` reports trouble with the database only; a failed write
  // leaves its reason in errno.
  const bool ok = host::ExportCsv(
      *db, *table, {},
      [&](std::string_view piece) {
        return a.output.empty() ? WriteAll(STDOUT_FILENO, piece) : file.Write(piece);
      },
      rows, err, format);
  const std::string name(table->name);
  if (!ok) {
    // Saved at once, because the calls and string building that follow may change errno.
    const int write_errno = errno;
    // An error state that is set means reading failed; otherwise the output refused a piece.
    if (!err.ok()) {
      return Fail(kExitFailure,
                  "cannot read " + name + " of " + db->Describe() + ": " + ErrorText(err));
    }
    return Fail(kExitFailure, "cannot write " +
                                  (a.output.empty() ? std::string("the CSV") : a.output) +
                                  ": " + std::strerror(write_errno));
  }
  // The closing message is for files only. On standard output it would become part of the CSV.
  if (!a.output.empty()) {
    // Must come after the last piece: until then the file does not count as complete, and an
    // earlier file of that name is not replaced.
    if (!file.Commit(why)) return Fail(kExitFailure, why);
    std::printf("Exported %lld %s of %s to %s\n", static_cast<long long>(rows),
                rows == 1 ? "row" : "rows", name.c_str(), a.output.c_str());
  }
  return kExitOk;
}

}  // namespace

void AddExportCommand(CLI::App& app, int& exit_code) {
  CLI::App* cmd = app.add_subcommand("export", "Write a table as CSV");
  auto args = std::make_shared<ExportArgs>();
  AddDatabaseArgument(*cmd, args->db, host::OpenMode::kExisting);
  cmd->add_option("TABLE", args->table, "any table of the schema (any case)")
      ->required();
  cmd->add_option("--output,-o", args->output,
                  "write to FILE (replaced when complete) instead of standard output");
  // Both calls fill the same CsvOptions, which OutputFormat later reads as a whole.
  AddCsvOptions(*cmd, args->csv, "default ',' (';' with --decimal-comma or --spreadsheet)");
  AddCsvOutputOptions(*cmd, args->csv);
  cmd->footer(
      "Writes a header row naming the columns, then every row in key order\n"
      "(the run log, RRU, and the register of runs, EJE, in the order they\n"
      "were written, each row with its number ID). Text\n"
      "is UTF-8, quoted where needed; reals are written so that they read\n"
      "back as the same number, dates as YYYY-MM-DD. --delimiter and\n"
      "--decimal-comma write a file as spreadsheets of many locales do\n"
      "(--decimal-comma alone separates fields with ';'). Spreadsheets open a\n"
      "UTF-8 file without a byte-order mark in a legacy code page ('Raúl'\n"
      "garbled): --bom adds the mark, and --spreadsheet writes the whole form\n"
      "the common desktop spreadsheet opens as it is (';', decimal comma, the\n"
      "mark, CRLF line ends). What export writes, zorve import reads back\n"
      "unchanged, in any mode (a file of --spreadsheet with --spreadsheet).\n\n"
      "Exit codes: 0 written, 2 bad usage, 3 the database cannot be opened or\n"
      "has no schema, 1 other failure (a file is then not written).\n");
  cmd->callback([args, &exit_code] { exit_code = Export(*args); });
}

}  // namespace zorve::cli
