// zorve init DB: creates the schema in a new SQLite file or in a PostgreSQL
// database.
#include <cstdio>
#include <memory>
#include <string>

#include "host/cli/commands.h"
#include "host/cli/exit_codes.h"
#include "host/cli/verb_database.h"

namespace zorve::cli {

namespace {

// Builds the new database in `made` and then publishes it. Either step reports a failure through
// `code`, which is returned as it stands.
int Init(const std::string& target) {
  int code = kExitOk;
  NewDatabase made(target, "init", code);
  // The order matters: Publish is tried only if there is a database, and the message below is
  // printed only once Publish has succeeded.
  if (!made.db() || !made.Publish(code)) return code;
  std::printf("Created the zorve schema in %s\n", made.name().c_str());
  return kExitOk;
}

}  // namespace

void AddInitCommand(CLI::App& app, int& exit_code) {
  CLI::App* cmd = app.add_subcommand("init", "Create a zorve database");
  // Shared with the callback, because the argument is filled after this function has returned.
  auto target = std::make_shared<std::string>();
  AddDatabaseArgument(*cmd, *target, host::OpenMode::kCreate);
  cmd->footer(
      "Creates the schema in a new SQLite file (an existing file is refused\n"
      "and left as it is) or in a PostgreSQL database that holds none of its\n"
      "tables yet. A SQLite file is built under a temporary name in the same\n"
      "folder and named only when complete.\n\n"
      "Exit codes: 0 created, 2 bad usage, 3 the database exists or cannot be\n"
      "created, 1 other failure.\n");
  cmd->callback([target, &exit_code] { exit_code = Init(*target); });
}

}  // namespace zorve::cli
