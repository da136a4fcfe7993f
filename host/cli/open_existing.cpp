/*
 * Opens a verb's database in three steps, each failure printing its reason, setting the exit code
 * and returning null: a file target must exist, the connection must open, and the schema must be
 * there.
 */
#include "host/cli/open_existing.h"

#include <filesystem>
#include <system_error>

#include "host/cli/commands.h"
#include "host/cli/exit_codes.h"
#include "host/db/open.h"
#include "host/db/schema.h"

namespace zorve::cli {

std::unique_ptr<host::Connection> OpenExisting(const std::string& target,
                                               int& exit_code) {
  std::error_code ec;
  // A PostgreSQL target is no path, so it skips the test. With `ec`, a path that cannot be
  // examined counts as missing instead of throwing.
  if (!host::IsPostgresTarget(target) && !std::filesystem::exists(target, ec)) {
    exit_code = Fail(kExitDatabase,
                     target + " does not exist (create it with zorve init or zorve demo)");
    return nullptr;
  }
  ErrorState err;
  std::unique_ptr<host::Connection> db =
      host::OpenDatabase(target, host::OpenMode::kExisting, err);
  if (!db) {
    exit_code = Fail(kExitDatabase,
                     "cannot open " + TargetName(target) + ": " + ErrorText(err));
    return nullptr;
  }
  if (!host::HasSchema(*db)) {
    exit_code = Fail(kExitDatabase, db->Describe() +
                                        " has no zorve schema (create it with "
                                        "zorve init or zorve demo)");
    return nullptr;
  }
  return db;
}

}  // namespace zorve::cli
