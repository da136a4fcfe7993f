// zorve roles DB: makes the PostgreSQL roles zorve_operator and
// zorve_approver with their rights, and installs the guards the server
// enforces (host/runtime/roles/roles.h). A SQLite file has no roles.
#include <cstdio>
#include <memory>
#include <string>

#include "host/cli/commands.h"
#include "host/cli/exit_codes.h"
#include "host/cli/verb_database.h"
#include "host/db/open.h"
#include "host/runtime/roles/roles.h"

namespace zorve::cli {

namespace {

// Follows the target's name and ": " in the message, hence the lower case start.
constexpr char kSqliteText[] =
    "a SQLite file has no roles: whoever may read and write the file may change "
    "anything in it, so what protects it is the file's permissions (zorve makes new "
    "files readable by their owner only) and the folder's; use PostgreSQL where people "
    "must be kept to their part";

// Refuses a target that is not PostgreSQL, opens the database, lets InstallRoles do the whole
// change and turns its outcome into text and an exit code. The list of what was set is printed
// only when the outcome is kDone.
int Roles(const std::string& target) {
  // Decided from the target text alone, before anything is opened, so a SQLite file is left
  // untouched.
  if (!host::IsPostgresTarget(target))
    return Fail(kExitUsage, TargetName(target) + ": " + kSqliteText);
  int code = kExitOk;
  std::unique_ptr<host::Connection> db = OpenExisting(target, code);
  if (!db) return code;
  const std::string name = db->Describe();
  const host::RolesOutcome r = host::InstallRoles(*db);
  // The two failure cases return, so the code after the switch runs for kDone alone. With no
  // default label, a compiler that warns about unhandled enumerators can point here when a Kind is
  // added.
  switch (r.kind) {
    case host::RolesOutcome::Kind::kNotOwner:
      // A session that does not own the tables exits as a database problem (3), apart from other
      // failures (1), as the help text promises.
      return Fail(kExitDatabase, "cannot set the roles of " + name + ": " + r.message +
                                     "; nothing was changed");
    case host::RolesOutcome::Kind::kFailed:
      // The connection is asked first whether it lost the transaction, since FailLost reports the
      // cause of that; the plain message is for the other failures.
      if (const host::TransactionLoss* loss = db->transaction_loss())
        return FailLost(*loss, "the roles of " + name);
      return Fail(kExitFailure, "cannot set the roles of " + name + ": " + r.message +
                                    "; nothing was changed");
    case host::RolesOutcome::Kind::kDone:
      break;
  }
  std::printf("Roles of %s (tables of %s in schema %s):\n", name.c_str(), r.owner.c_str(),
              r.schema.c_str());
  for (const std::string& line : r.done) std::printf("  %s\n", line.c_str());
  for (const std::string& line : r.notes) std::printf("Note: %s\n", line.c_str());
  std::printf("Make people members with GRANT zorve_operator TO ana; GRANT zorve_approver "
              "TO luis;\n");
  // The roles are in place by now, so a failure here concerns the printed text alone.
  if (std::fflush(stdout) != 0) return Fail(kExitFailure, "cannot write the report");
  return kExitOk;
}

}  // namespace

void AddRolesCommand(CLI::App& app, int& exit_code) {
  CLI::App* cmd = app.add_subcommand(
      "roles", "Make the PostgreSQL roles and install the guards the server keeps");
  // One text is all this verb takes, so a shared string does the work of an argument struct; it
  // has to outlive this function because parsing writes to it later.
  auto target = std::make_shared<std::string>();
  AddDatabaseArgument(*cmd, *target, host::OpenMode::kExisting);
  // The grants are described by hand: a change of the rights or triggers in InstallRoles needs the
  // same change here.
  cmd->footer(
      "PostgreSQL. Run by the owner of the schema's tables (or a superuser), after\n"
      "zorve init and again after every zorve upgrade; running it again changes\n"
      "nothing more. In one transaction it makes the NOLOGIN roles zorve_operator\n"
      "and zorve_approver when they are missing (that needs CREATEROLE), takes\n"
      "every right on the tables from them and grants what each needs:\n"
      "  both: USAGE on the schema, SELECT on its tables;\n"
      "  zorve_operator: INSERT, DELETE on NVN; INSERT on RRU; INSERT, UPDATE on\n"
      "    EJE; TEMPORARY on the database (runs, dry runs, reverse);\n"
      "  zorve_approver: INSERT, UPDATE on EJE and LOTE (approve, close, reopen);\n"
      "    INSERT, DELETE on NVN and INSERT on RRU only to rehearse (a close whose\n"
      "    inputs changed computes the period again), never kept.\n"
      "  both: TRUNCATE on the tables the library reads, for the lock a run\n"
      "    holds on them (the TRUNCATE itself is refused).\n"
      "The policy (AJUSTE, zorve policy) is changed by the owner only.\n"
      "It installs the guards, triggers the server runs whoever sends the SQL\n"
      "(psql included): no record of an approved or closed batch is added,\n"
      "changed or deleted; the register (EJE) is only added to, a run completes\n"
      "its own entry and nothing else; a batch's state (LOTE) changes only by\n"
      "approve, close and reopen, each with its entry, four eyes checked by the\n"
      "server from the register. The owner passes them, and alone can lift\n"
      "them (ALTER TABLE ... DISABLE TRIGGER, or DROP TRIGGER; zorve roles puts\n"
      "them back).\n"
      "Then a database administrator makes people members: GRANT zorve_operator\n"
      "TO ana; GRANT zorve_approver TO luis.\n"
      "A SQLite file has no roles: zorve says so and what protects it (exit 2).\n\n"
      "Exit codes: 0 done, 2 bad usage or a SQLite file, 3 the database cannot be\n"
      "opened, has no zorve schema, is of another version, or the session is not\n"
      "the tables' owner, 1 other failure (nothing was changed).\n");
  cmd->callback([target, &exit_code] { exit_code = Roles(*target); });
}

}  // namespace zorve::cli
