// The guards `zorve roles` installs on PostgreSQL: trigger functions that
// the server runs whoever sends the SQL, so that the rules of a batch's
// life hold for psql as for zorve. Each is SECURITY DEFINER (it reads the
// register and the batches' states whatever the caller may read), owned by
// the schema's owner, with its search_path pinned to pg_catalog, the
// schema's own and pg_temp last.
//
// A session whose user (session_user) is a member of the table's owner
// role, superusers included, passes every guard: the owner can drop or
// disable a trigger anyway, and `zorve upgrade` runs as the owner. Every
// refusal is SQLSTATE 42501 (insufficient_privilege) with a message that
// says what was refused and why.
//
//  - NVN (kRecordsGuard): after an INSERT, UPDATE or DELETE statement (its
//    transition tables, read once per statement, not per row), refused when
//    a row of an approved or closed batch is among the rows; TRUNCATE while
//    any batch is approved or closed; any write by a role that is not a
//    member of kOperatorRole (RRU's guard too) but a rehearsal. A rehearsal (kRehearsalSetting on)
//    goes on instead, but can no longer commit (kRehearsalGuard).
//  - EJE, as it is added (kRegisterAddGuard): IDENTIDAD becomes session_user;
//    its ID is the register's highest plus one; a run is entered "running"
//    (or already final, but never "completed"): only its own completion
//    completes it; a "setting" entry that was done only by the owner.
//  - EJE, changed (kRegisterChangeGuard): only a "running" entry, and only
//    by the session that runs it (same session_user, holding the run's
//    advisory lock), which writes its end, outcome, figures and message;
//    or "running" to "did_not_finish" alone, once no session holds the
//    run's lock. Its number, action, start, batch and who never change;
//    deleting an entry is refused.
//  - EJE at commit (kRegisterStateGuard, a deferred constraint trigger): an
//    approve, close or reopen that says "done" is the entry LOTE's row of
//    its batch names; a reverse that says "completed" left the batch empty.
//  - LOTE (kBatchStateGuard): a state is written only with its own, newer
//    entry in the register (done, same batch, by session_user) whose action
//    is the step taken: approve (written to approved, the entry's records
//    and value kept, four eyes from the register: the last completed run of
//    the batch was not by session_user, unless AJUSTE allows it), close
//    (approved to closed) or reopen (approved or closed to written), the
//    figures kept at approval unchanged by the last two. Never deleted.
//  - AJUSTE (kSettingGuard): changed by the owner only.
#pragma once

#include <string>
#include <vector>

#include "host/db/connection.h"

namespace zorve::host {

// The setting (SET LOCAL) by which a transaction that will be rolled back,
// a dry run or an explanation, says so: with it "on", the NVN guard lets
// it change the records of an approved or closed batch, and makes sure it
// can never commit (a check at commit that always refuses).
inline constexpr char kRehearsalSetting[] = "zorve.ensayo";

struct GuardFunction {
  std::string name;  // "zorve_guard_nvn"
  std::string body;  // the plpgsql body, as pg_proc.prosrc holds it
};

// Every guard function, in the order they are made.
const std::vector<GuardFunction>& GuardFunctions();

// The statements that make them and attach them (CREATE OR REPLACE
// FUNCTION, DROP TRIGGER IF EXISTS, CREATE TRIGGER), for the schema that
// holds the tables, whose name the statements take as an identifier
// already quoted.
std::string GuardSql(const std::string& quoted_schema);

// A condition true of a pg_proc row `p` that is one of GuardFunctions()
// exactly (its name and body): the database's own facts prove it is the
// program's guard and nothing else. It takes GuardFunctions().size()
// parameters from placeholder `first` on, OwnGuardValues() in order.
std::string OwnGuardCondition(const Connection& db, int first);
std::vector<Value> OwnGuardValues();

}  // namespace zorve::host
