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
#include <system_error>

#include <fmt/core.h>

#include "host/cli/commands.h"
#include "host/cli/exit_codes.h"
#include "host/cli/verb_database.h"
#include "host/io/bounded_input.h"
#include "host/io/table_columns.h"
#include "host/io/table_import.h"

namespace zorve::cli {

namespace {

struct ImportArgs {
  std::string db;
  std::string table;
  std::string file;
};

// The whole of `path` ("-": standard input), read in bounded memory
// (bounded_input.h). False, with `why`, when it cannot be read or is
// refused.
bool ReadAll(const std::string& path, std::string& text, std::string& why) {
  if (path == "-") return host::ReadBoundedText(std::cin, "standard input", text, why);
  std::error_code ec;
  if (std::filesystem::is_directory(path, ec)) {
    why = "cannot read " + path + ": it is a folder";
    return false;
  }
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    why = "cannot read " + path + ": " + std::strerror(errno);
    return false;
  }
  return host::ReadBoundedText(in, path, text, why);
}

int Import(const ImportArgs& a) {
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
  std::string text, why;
  if (!ReadAll(a.file, text, why)) return Fail(kExitUsage, why);

  int code = kExitOk;
  std::unique_ptr<host::Connection> db = OpenExisting(a.db, code);
  if (!db) return code;
  const std::string name(table->name);
  const std::string_view written[] = {table->name};
  if (!CheckWritable(*db, written, code)) return code;

  const host::ImportReport r = host::ImportCsv(*db, *table, text);
  if (r.loss) {
    return FailLost(*r.loss, "the import into " + name + " of " + db->Describe());
  }
  if (!r.failure.empty()) {
    return Fail(kExitFailure, r.failure + "; nothing was imported into " + name);
  }
  if (!r.ok()) {
    for (const std::string& e : r.errors) Fail(kExitUsage, e);
    const std::int64_t rest = r.errors_total - static_cast<std::int64_t>(r.errors.size());
    if (rest > 0) Fail(kExitUsage, fmt::format("... and {} more problems", rest));
    return Fail(kExitUsage,
                fmt::format("{} {} in {}; nothing was imported into {} of {}",
                            r.errors_total, r.errors_total == 1 ? "problem" : "problems",
                            a.file == "-" ? "standard input" : a.file, name,
                            db->Describe()));
  }
  std::printf("Imported %lld %s into %s of %s\n", static_cast<long long>(r.rows),
              r.rows == 1 ? "row" : "rows", name.c_str(), db->Describe().c_str());
  return kExitOk;
}

}  // namespace

void AddImportCommand(CLI::App& app, int& exit_code) {
  CLI::App* cmd = app.add_subcommand(
      "import", "Load the rows of a CSV file into an input table");
  auto args = std::make_shared<ImportArgs>();
  AddDatabaseArgument(*cmd, args->db, host::OpenMode::kExisting);
  cmd->add_option("TABLE", args->table,
                  "CPR, CPT, EMP, MADJ, OGR, NVDJ, TIM, VSV or VARCPT (any case)")
      ->required();
  cmd->add_option("FILE", args->file, "CSV file (UTF-8); - reads standard input")
      ->required();
  cmd->footer(
      "The first row names the columns (those of docs/schema.md, any case);\n"
      "a column left out takes its default (empty text, 0, no start date),\n"
      "but a key column or a required date cannot be left out. Fields are\n"
      "separated by commas and quoted with \" when they hold a comma, a quote\n"
      "(written twice) or a line break. Texts must fit their column, reals\n"
      "are written like 12.5 or -3, dates as YYYY-MM-DD. Blank lines are\n"
      "skipped.\n\n"
      "Every row is checked and the whole file goes in as one transaction:\n"
      "a single bad row imports nothing. Each problem is named by its line\n"
      "and column (at most 50 are listed).\n\n"
      "The file is read in bounded memory: one holding a NUL byte (not\n"
      "text), a line longer than 1 MiB or more than 256 MiB in all is\n"
      "refused, naming the line.\n\n"
      "Exit codes: 0 imported, 2 bad usage, an unreadable or refused file or\n"
      "bad rows (nothing imported), 3 the database cannot be opened, has no\n"
      "schema, cannot be written or is damaged, 1 other failure (the disk\n"
      "is full...; nothing imported), 130/143/129 interrupted (nothing\n"
      "imported).\n");
  cmd->callback([args, &exit_code] { exit_code = Import(*args); });
}

}  // namespace zorve::cli
