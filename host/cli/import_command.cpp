// zorve import DB TABLE FILE.csv: loads the rows of a CSV file into one
// input table, all or nothing.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <string>
#include <vector>
#include <system_error>

#include <fmt/core.h>

#include "host/cli/commands.h"
#include "host/cli/csv_options.h"
#include "host/cli/exit_codes.h"
#include "host/cli/output/terminal_text.h"
#include "host/cli/verb_database.h"
#include "host/io/bounded_input.h"
#include "host/io/csv.h"
#include "host/io/table_columns.h"
#include "host/io/table_import.h"

namespace zorve::cli {

namespace {

// Loads a CSV file into one input table and turns the result into messages and an exit code.
// Import settles the table and the options, reads the whole file through ReadAll, and only then
// opens the database and asks for the rights the chosen mode needs. ImportCsv does the parsing,
// the checks and the transaction. What follows reads its report in a fixed order (lost
// transaction, failure, bad rows, held back, done), and each of the first four returns, so a later
// step can count on the earlier ones not having happened.
struct ImportArgs {
  std::string db;
  std::string table;
  std::string file;
  host::ImportMode mode = host::ImportMode::kInsert;
  CsvOptions csv;
  // Stands for two settings: the decimal comma, and ';' as delimiter when none was given.
  bool spreadsheet = false;
  bool dry_run = false;
  bool force = false;
};

// The whole of `path` ("-": standard input), read in bounded memory
// (bounded_input.h). False, with `why`, when it cannot be read or is
// refused.
bool ReadAll(const std::string& path, std::string& text, std::string& why) {
  // Standard input has no path to test or open, so it goes straight to the bounded reader; a file
  // really named "-" has to be given as ./- instead.
  if (path == "-") return host::ReadBoundedText(std::cin, "standard input", text, why);
  std::error_code ec;
  // Tested first because opening a folder as a stream can succeed on Linux and fail only at the
  // first read, with a less clear message. With `ec` the test does not throw: a path that cannot
  // be examined counts as no folder here and is left to the open below.
  if (std::filesystem::is_directory(path, ec)) {
    why = "cannot read " + path + ": it is a folder";
    return false;
  }
  // Binary mode keeps the bytes as they are in the file, with no translation of line ends on
  // platforms that do it.
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    why = "cannot read " + path + ": " + std::strerror(errno);
    return false;
  }
  return host::ReadBoundedText(in, path, text, why);
}

int Import(const ImportArgs& a) {
  // The table comes from the list of known tables, not from the typed text: from here on its own
  // name is used in messages and in the rights asked for, whatever case the user typed.
  const host::TableInfo* table = host::FindTable(a.table);
  if (!table) {
    return Fail(kExitUsage, "'" + a.table + "' is not a table (the tables: " +
                                host::TableNames(true) + ")");
  }
  if (!table->importable) {
    return Fail(kExitUsage, std::string(table->name) +
                                " is written by generations and cannot be "
                                "imported (the tables: " +
                                host::TableNames(true) + ")");
  }
  host::ImportOptions options;
  options.mode = a.mode;
  options.dry_run = a.dry_run;
  options.force = a.force;
  // Kept in a variable of its own because the summary reports it too; either option is enough to
  // turn it on.
  const bool decimal_comma = a.csv.decimal_comma || a.spreadsheet;
  options.decimal_comma = decimal_comma;
  std::string text, why;
  if (!DelimiterOf(a.csv, options.delimiter, why)) return Fail(kExitUsage, why);
  // Runs after DelimiterOf so that an explicit --delimiter wins: 0 means none was chosen, and
  // without --spreadsheet it stays 0 and the header line decides. With --spreadsheet --delimiter
  // ',' the comma is kept.
  if (a.spreadsheet && options.delimiter == 0) options.delimiter = ';';
  // Upsert finds the row to update by its key, so a table without one is refused here, before the
  // file is read.
  if (a.mode == host::ImportMode::kUpsert && table->key.empty()) {
    return Fail(kExitUsage, std::string(table->name) +
                                " has no key, so --mode upsert cannot match its rows "
                                "(use --mode insert or --mode replace)");
  }
  // The file is read before the database is opened, so a missing or refused file ends the verb
  // without a connection, and a slow standard input does not hold one open.
  if (!ReadAll(a.file, text, why)) return Fail(kExitUsage, why);

  int code = kExitOk;
  std::unique_ptr<host::Connection> db = OpenExisting(a.db, code);
  if (!db) return code;
  const std::string name(table->name);
  // Upsert changes rows it matches; replace deletes the table's rows first.
  using Right = host::Connection::TableRight;
  // Reading and adding are needed in each mode; upsert also asks for change and replace for
  // delete. A plain insert therefore works for a user who may not alter or remove rows.
  std::vector<Right> rights = {{table->name, Right::kRead}, {table->name, Right::kAdd}};
  if (a.mode == host::ImportMode::kUpsert) rights.push_back({table->name, Right::kChange});
  if (a.mode == host::ImportMode::kReplace) rights.push_back({table->name, Right::kDelete});
  if (!CheckWritable(*db, rights, code, "nothing was imported")) return code;

  const host::ImportReport r = host::ImportCsv(*db, *table, text, options);
  // A lost transaction is told before anything else in the report is looked at, since the ordinary
  // messages below say that nothing was imported.
  if (r.loss) {
    return FailLost(*r.loss, "the import into " + name + " of " + db->Describe());
  }
  // A failure of the import as a whole, not of single rows, and so kExitFailure; problems in the
  // rows below end as kExitUsage.
  if (!r.failure.empty()) {
    return Fail(kExitFailure, r.failure + "; nothing was imported into " + name);
  }
  if (!r.ok()) {
    for (const std::string& e : r.errors) Fail(kExitUsage, e);
    // The list of errors is capped while errors_total counts them all. With 73 problems and 50
    // listed, rest is 23 and one line says so; with 50 or fewer listed in full it is 0 and the
    // line is left out.
    const std::int64_t rest = r.errors_total - static_cast<std::int64_t>(r.errors.size());
    if (rest > 0) Fail(kExitUsage, fmt::format("... and {} more problems", rest));
    // The hint is given only where it can help: in insert mode, on a table with a key, when rows
    // were refused or clashed with a key. In a table without a key the suggested upsert would
    // itself be refused.
    if ((r.key_conflicts > 0 || r.refused > 0) && a.mode == host::ImportMode::kInsert &&
        !table->key.empty())
      Fail(kExitUsage, "rows whose key " + name +
                           " already holds are refused in --mode insert; --mode "
                           "upsert updates them");
    return Fail(kExitUsage,
                fmt::format("{} {} in {}; nothing was imported into {} of {}",
                            r.errors_total, r.errors_total == 1 ? "problem" : "problems",
                            a.file == "-" ? "standard input" : a.file, name,
                            db->Describe()));
  }
  const std::string source = a.file == "-" ? "standard input" : a.file;
  std::string done = fmt::format("{} inserted, {} updated, {} deleted", r.inserted,
                                 r.updated, r.deleted);
  if (a.mode == host::ImportMode::kUpsert) done += fmt::format(", {} unchanged", r.unchanged);
  const std::string mode(host::ImportModeName(a.mode));
  // A held-back import changed nothing, just like a dry run, so its counts are worded as what
  // would have happened.
  if (r.dry_run || r.held_back) {
    std::printf("Importing %s into %s of %s (--mode %s) would give: %s\n", source.c_str(),
                name.c_str(), db->Describe().c_str(), mode.c_str(), done.c_str());
  } else {
    std::printf("Imported %s into %s of %s (--mode %s): %s\n", source.c_str(), name.c_str(),
                db->Describe().c_str(), mode.c_str(), done.c_str());
  }
  std::printf("Fields separated by %s%s%s\n", host::csv::DelimiterName(r.delimiter).c_str(),
              r.delimiter_detected ? " (detected from the header line)" : "",
              decimal_comma ? ", decimal comma" : "");
  if (!r.changes.empty()) {
    std::printf("Values changed in rows %s held, per column:\n", name.c_str());
    for (const host::ColumnChange& c : r.changes)
      std::printf("  %s\n", TerminalSafe(c.Describe()).c_str());
  }
  // One finding about lost leading zeros is enough to choose the spreadsheet advice for the whole
  // refusal; only when there is none does the message suggest codes missing from the database.
  bool leading_zeros = false;
  for (const host::ImportFinding& f : r.findings) leading_zeros = leading_zeros || f.leading_zeros;
  // Applies to a dry run as well: a file the checks would refuse ends with kExitImportRefused
  // under --dry-run too, so a script can test a file before importing it.
  if (r.held_back) {
    for (const host::ImportFinding& f : r.findings) Fail(kExitImportRefused, "refused: " + f.text);
    Fail(kExitImportRefused,
         leading_zeros
             ? "a spreadsheet probably took these codes for numbers and dropped their "
               "leading zeros: keep the columns as text when the file is opened (or edit it "
               "in a text editor), then import it again"
             : "the file probably names codes the database does not hold: import the "
               "table they point at first, or correct the file");
    return Fail(kExitImportRefused, "nothing was imported into " + name + " of " +
                                        db->Describe() + "; --force imports it all the same");
  }
  // Findings that get this far did not hold the import back, so they are listed as a reminder of
  // what was let through. They go to standard output as part of the report, and the exit code
  // stays kExitOk.
  if (!r.findings.empty()) {
    std::printf("%s with --force, although:\n", r.dry_run ? "Would be imported" : "Imported");
    for (const host::ImportFinding& f : r.findings)
      std::printf("  %s\n", TerminalSafe(f.text).c_str());
  }
  if (r.dry_run) std::printf("Nothing was imported (--dry-run)\n");
  return kExitOk;
}

}  // namespace

void AddImportCommand(CLI::App& app, int& exit_code) {
  CLI::App* cmd = app.add_subcommand(
      "import", "Load the rows of a CSV file into an input table");
  // Shared with the option callbacks, which run at parse time, after this function has returned;
  // the pointers they hold keep the arguments alive.
  auto args = std::make_shared<ImportArgs>();
  AddDatabaseArgument(*cmd, args->db, host::OpenMode::kExisting);
  cmd->add_option("TABLE", args->table,
                  "CPR, CPT, EMP, MADJ, OGR, NVDJ, TIM, VSV or VARCPT (any case)")
      ->required();
  cmd->add_option("FILE", args->file, "CSV file (UTF-8); - reads standard input")
      ->required();
  cmd->add_option_function<std::string>(
         "--mode",
         [args](const std::string& mode) {
           // Anything that is not upsert or replace becomes insert. That is harmless only because
           // IsMember below lets just the three names through; a new mode has to be added in both
           // places.
           args->mode = mode == "upsert"    ? host::ImportMode::kUpsert
                        : mode == "replace" ? host::ImportMode::kReplace
                                            : host::ImportMode::kInsert;
         },
         "insert (default): add every row; upsert: update the rows whose "
         "key the table holds and add the others (tables with a key); "
         "replace: empty the table, then add every row")
      ->type_name("MODE")
      ->check(CLI::IsMember({"insert", "upsert", "replace"}));
  AddCsvOptions(*cmd, args->csv, "detected from the header line when not given");
  cmd->add_flag("--spreadsheet", args->spreadsheet,
                "read what export --spreadsheet writes: fields separated by ';' "
                "(unless --delimiter says), reals with a decimal comma");
  cmd->add_flag("--dry-run", args->dry_run,
                "check the file and report what it would change, then roll back: "
                "nothing is imported");
  cmd->add_flag("--force", args->force,
                "import even rows that would point at nothing or codes that lost "
                "their leading zeros");
  cmd->footer(
      "The first row names the columns (those of docs/schema.md, any case);\n"
      "a column left out takes its default (empty text, 0, no start date),\n"
      "but a key column or a required date cannot be left out (zorve columns\n"
      "TABLE lists them). Fields are separated by commas, semicolons or tabs\n"
      "(the one the header line uses most, unless --delimiter says) and\n"
      "quoted with \" when they hold the delimiter, a quote (written twice) or\n"
      "a line break. Texts must fit their column, reals are written like 12.5\n"
      "or -3 (12,5 with --decimal-comma), dates as YYYY-MM-DD. Blank lines are\n"
      "skipped.\n\n"
      "A byte-order mark at the start of the file is skipped; --spreadsheet\n"
      "reads what export --spreadsheet writes (';' and a decimal comma). Reals\n"
      "written with the other decimal mark are named in one line per column,\n"
      "with the option that reads them.\n\n"
      "--mode upsert changes the rows whose key the table holds (only the\n"
      "columns the header names) and adds the others; --mode replace empties\n"
      "the table first. Every row is checked and the whole file goes in as one\n"
      "transaction: a single bad row changes nothing. Each problem is named by\n"
      "its line and column (at most 50 are listed); the rows of an insert\n"
      "whose key the table holds in one line, with their count and first keys.\n"
      "The summary says how many rows were inserted, updated and deleted and,\n"
      "per column, in how many of the rows the table held a value changes,\n"
      "with the first changes (TIPO_NOM: 38 rows, '01' → '1').\n\n"
      "Before it commits, the import is checked against the whole database:\n"
      "it is refused (exit 13, nothing imported) when it would leave an\n"
      "employee of a payroll type and class that no period (CPR) holds, a\n"
      "grouping row (OGR) naming no employee, or a production row (NVDJ) whose\n"
      "code no concept's variable Dtj:CodigoNVDJ names, or when a code column\n"
      "would hold a code without the leading zeros the table held it with\n"
      "('01' -> '1'), as a spreadsheet that took the codes for numbers does.\n"
      "Only what the import itself adds counts, and rows pointing at a table\n"
      "that is still empty do not (load CPR, EMP and VARCPT first or later).\n"
      "--force imports it all the same, naming what was found. --dry-run does\n"
      "everything, reports it, and rolls back: nothing is imported.\n\n"
      "The file is read in bounded memory: one holding a NUL byte (not\n"
      "text), a line longer than 1 MiB or more than 256 MiB in all is\n"
      "refused, naming the line.\n\n"
      "Exit codes: 0 imported (or, with --dry-run, it would be), 2 bad usage,\n"
      "an unreadable or refused file or bad rows (nothing imported), 3 the\n"
      "database cannot be opened, has no schema, cannot be written or is\n"
      "damaged, 13 refused by the checks above (nothing imported), 1 other\n"
      "failure (the disk is full...; nothing imported), 130/143/129\n"
      "interrupted (nothing imported).\n");
  cmd->callback([args, &exit_code] { exit_code = Import(*args); });
}

}  // namespace zorve::cli
