// zorve export DB TABLE [--output FILE]: writes one table as CSV.
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <system_error>

#include "host/cli/commands.h"
#include "host/cli/exit_codes.h"
#include "host/cli/verb_database.h"
#include "host/io/table_columns.h"
#include "host/io/table_export.h"

namespace zorve::cli {

namespace {

struct ExportArgs {
  std::string db;
  std::string table;
  std::string output;
};

bool WriteAll(int fd, std::string_view text) {
  while (!text.empty()) {
    const ssize_t n = ::write(fd, text.data(), text.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    text.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

int Export(const ExportArgs& a) {
  const host::TableInfo* table = host::FindTable(a.table);
  if (!table) {
    return Fail(kExitUsage, "'" + a.table + "' is not a table (the tables: " +
                                host::TableNames(false) + ")");
  }
  int code = kExitOk;
  std::unique_ptr<host::Connection> db = OpenForReading(a.db, code);
  if (!db) return code;

  // A file is written under a temporary name next to it and renamed when
  // complete, so that a failed export leaves no half-written file; like the
  // database files, it is readable by its owner only.
  int fd = STDOUT_FILENO;
  std::string temp;
  if (!a.output.empty()) {
    temp = a.output + ".partial-XXXXXX";
    fd = ::mkstemp(temp.data());
    if (fd < 0) {
      return Fail(kExitFailure, "cannot write " + a.output + ": " + std::strerror(errno));
    }
  }
  auto discard = [&] {
    if (temp.empty()) return;
    ::close(fd);
    std::error_code ec;
    std::filesystem::remove(temp, ec);
  };

  std::int64_t rows = 0;
  ErrorState err;
  const bool ok = host::ExportCsv(
      *db, *table, {}, [&](std::string_view piece) { return WriteAll(fd, piece); },
      rows, err);
  const std::string name(table->name);
  if (!ok) {
    const int write_errno = errno;
    discard();
    if (!err.ok()) {
      return Fail(kExitFailure,
                  "cannot read " + name + " of " + db->Describe() + ": " + ErrorText(err));
    }
    return Fail(kExitFailure, "cannot write " +
                                  (a.output.empty() ? std::string("the CSV") : a.output) +
                                  ": " + std::strerror(write_errno));
  }
  if (!temp.empty()) {
    if (::fsync(fd) != 0 || ::close(fd) != 0 ||
        std::rename(temp.c_str(), a.output.c_str()) != 0) {
      const int e = errno;
      std::error_code ec;
      std::filesystem::remove(temp, ec);
      return Fail(kExitFailure, "cannot write " + a.output + ": " + std::strerror(e));
    }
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
  cmd->footer(
      "Writes a header row naming the columns, then every row in key order\n"
      "(the run log, RRU, as its lines in the order they were written). Text\n"
      "is UTF-8, quoted where needed; reals are written so that they read\n"
      "back as the same number, dates as YYYY-MM-DD. What export writes,\n"
      "zorve import reads back unchanged.\n\n"
      "Exit codes: 0 written, 2 bad usage, 3 the database cannot be opened or\n"
      "has no schema, 1 other failure (a file is then not written).\n");
  cmd->callback([args, &exit_code] { exit_code = Export(*args); });
}

}  // namespace zorve::cli
