// zorve init DB: creates the schema in a new SQLite file or in a PostgreSQL
// database.
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <system_error>

#include "host/cli/commands.h"
#include "host/cli/exit_codes.h"
#include "host/db/open.h"
#include "host/db/schema.h"

namespace zorve::cli {

namespace {

int Init(const std::string& target) {
  const bool sqlite = !host::IsPostgresTarget(target);
  std::error_code ec;
  if (sqlite && std::filesystem::symlink_status(target, ec).type() !=
                    std::filesystem::file_type::not_found) {
    return Fail(kExitDatabase,
                target + " already exists; init only creates a new database "
                         "file, nothing was changed");
  }
  ErrorState err;
  std::unique_ptr<host::Connection> db =
      host::OpenDatabase(target, host::OpenMode::kCreate, err);
  if (!db) {
    return Fail(kExitDatabase, std::string(sqlite ? "cannot create " : "cannot open ") +
                                   TargetName(target) + ": " + ErrorText(err));
  }
  if (!host::CreateSchema(*db, err)) {
    const std::string name = db->Describe();
    db.reset();
    // The file is ours (it did not exist): leave nothing half made behind.
    if (sqlite) {
      for (const char* suffix : {"", "-wal", "-shm"})
        std::filesystem::remove(target + suffix, ec);
    }
    return Fail(kExitDatabase,
                "cannot create the schema in " + name + ": " + ErrorText(err));
  }
  std::printf("Created the zorve schema in %s\n", db->Describe().c_str());
  return kExitOk;
}

}  // namespace

void AddInitCommand(CLI::App& app, int& exit_code) {
  CLI::App* cmd = app.add_subcommand("init", "Create a zorve database");
  auto target = std::make_shared<std::string>();
  cmd->add_option("DB", *target,
                  "SQLite file to create, or postgresql://... URI")
      ->required();
  cmd->footer(
      "Creates the schema in a new SQLite file (an existing file is refused\n"
      "and left as it is) or in a PostgreSQL database that holds none of its\n"
      "tables yet.\n\n"
      "Exit codes: 0 created, 2 bad usage, 3 the database exists or cannot be\n"
      "created, 1 other failure.\n");
  cmd->callback([target, &exit_code] { exit_code = Init(*target); });
}

}  // namespace zorve::cli
