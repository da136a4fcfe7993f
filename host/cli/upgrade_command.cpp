// zorve upgrade DB: brings a database of an older schema version to the
// version this program works with, in one transaction, keeping every row.
#include <cstdio>
#include <memory>
#include <string>

#include "host/cli/commands.h"
#include "host/cli/exit_codes.h"
#include "host/cli/verb_database.h"
#include "host/schema/schema_upgrade.h"
#include "host/schema/schema_version.h"

namespace zorve::cli {

namespace {

// Returns the exit code. A second run on the same database finds result.done empty and ends in
// kExitOk as well.
int Upgrade(const std::string& target) {
  int code = kExitOk;
  // With kOlder an older version gets through; a newer one, or a database without a schema, is
  // still refused in there.
  std::unique_ptr<host::Connection> db =
      OpenExisting(target, code, SchemaVersions::kOlder);
  if (!db) return code;
  const std::string name = db->Describe();
  // Asked before the upgrade begins, with no table rights named; the last argument ends the
  // message of a refusal.
  if (!CheckWritable(*db, {}, code, "nothing was changed")) return code;
  host::UpgradeResult result;
  ErrorState err;
  if (!host::UpgradeSchema(*db, result, err)) {
    // A lost transaction is looked at first, because its commit may have an unknown outcome, and
    // the general message below says that nothing was changed.
    if (const host::TransactionLoss* loss = db->transaction_loss())
      return FailLost(*loss, "the upgrade of " + name);
    return Fail(kExitFailure, "cannot upgrade " + name + ": " +
                                  ErrorText(err) +
                                  "; nothing was changed");
  }
  if (result.done.empty()) {
    std::printf("%s is already at schema version %d; nothing to do\n",
                name.c_str(), result.to_version);
    return kExitOk;
  }
  std::printf("Upgraded %s from schema version %d to %d:\n", name.c_str(),
              result.from_version, result.to_version);
  for (const std::string& line : result.done) {
    std::printf("  %s\n", line.c_str());
  }
  return kExitOk;
}

}  // namespace

void AddUpgradeCommand(CLI::App& app, int& exit_code) {
  CLI::App* cmd = app.add_subcommand(
      "upgrade", "Bring a database to the schema version of this program");
  // Shared with the callback, which runs after this function has returned, when a local string
  // would be gone.
  auto target = std::make_shared<std::string>();
  AddDatabaseArgument(*cmd, *target, host::OpenMode::kExisting);
  cmd->footer(
      "Brings a database made by an older zorve to the schema version this\n"
      "program works with (" + std::to_string(host::kSchemaVersion) +
      "), in one transaction that keeps every row, and says\n"
      "what it did. The other verbs refuse a database of an older version\n"
      "until it is upgraded. A database already at this version is left as\n"
      "it is; one of a newer version is refused and never written.\n\n"
      "Exit codes: 0 upgraded or already up to date, 2 bad usage, 3 the\n"
      "database cannot be opened, has no zorve schema or is of a newer\n"
      "version, 1 the upgrade failed (nothing was changed).\n");
  cmd->callback([target, &exit_code] { exit_code = Upgrade(*target); });
}

}  // namespace zorve::cli
