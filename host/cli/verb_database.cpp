#include "host/cli/verb_database.h"

#include <filesystem>
#include <system_error>

#include "host/cli/commands.h"
#include "host/cli/exit_codes.h"
#include "host/db/schema.h"
#include "host/db/schema_version.h"

namespace zorve::cli {

void AddDatabaseArgument(CLI::App& cmd, std::string& target, host::OpenMode mode) {
  cmd.add_option("DB", target,
                 mode == host::OpenMode::kCreate
                     ? "SQLite file to create, or postgresql://... URI"
                     : "SQLite file, or postgresql://... URI")
      ->required();
}

std::unique_ptr<host::Connection> OpenExisting(const std::string& target,
                                               int& exit_code,
                                               SchemaVersions versions) {
  std::error_code ec;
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
  int version = 0;
  if (!host::ReadSchemaVersion(*db, version, err)) {
    exit_code = Fail(kExitDatabase, "cannot read the schema version of " +
                                        db->Describe() + ": " + ErrorText(err));
    return nullptr;
  }
  if (version == 0 ||
      (version == host::kSchemaVersion && !host::HasSchema(*db))) {
    exit_code = Fail(kExitDatabase, db->Describe() +
                                        " has no zorve schema (create it with "
                                        "zorve init or zorve demo)");
    return nullptr;
  }
  const std::string versions_text =
      "schema version " + std::to_string(version) +
      "; this program works with version " +
      std::to_string(host::kSchemaVersion);
  if (version > host::kSchemaVersion) {
    exit_code = Fail(kExitDatabase,
                     db->Describe() + " is at " + versions_text +
                         ": it is newer than this program and was left as it "
                         "is (use a newer zorve)");
    return nullptr;
  }
  if (version < host::kSchemaVersion && versions == SchemaVersions::kCurrent) {
    exit_code = Fail(kExitDatabase, db->Describe() + " is at " + versions_text +
                                        ": bring it up to date first with "
                                        "zorve upgrade DB");
    return nullptr;
  }
  return db;
}

std::unique_ptr<host::Connection> CreateNew(const std::string& target,
                                            std::string_view verb,
                                            int& exit_code) {
  const bool sqlite = !host::IsPostgresTarget(target);
  std::error_code ec;
  if (sqlite && std::filesystem::symlink_status(target, ec).type() !=
                    std::filesystem::file_type::not_found) {
    exit_code = Fail(kExitDatabase, target + " already exists; " + std::string(verb) +
                                        " only creates a new database file, "
                                        "nothing was changed");
    return nullptr;
  }
  ErrorState err;
  std::unique_ptr<host::Connection> db =
      host::OpenDatabase(target, host::OpenMode::kCreate, err);
  if (!db) {
    exit_code = Fail(kExitDatabase,
                     std::string(sqlite ? "cannot create " : "cannot open ") +
                         TargetName(target) + ": " + ErrorText(err));
    return nullptr;
  }
  if (!host::CreateSchema(*db, err)) {
    const std::string name = db->Describe();
    db.reset();
    // The file is ours (it did not exist): leave nothing half made behind.
    RemoveCreated(target);
    exit_code = Fail(kExitDatabase,
                     "cannot create the schema in " + name + ": " + ErrorText(err));
    return nullptr;
  }
  return db;
}

void RemoveCreated(const std::string& target) {
  if (host::IsPostgresTarget(target)) return;
  std::error_code ec;
  for (const char* suffix : {"", "-wal", "-shm"})
    std::filesystem::remove(target + suffix, ec);
}

}  // namespace zorve::cli
