/*
 * Installs the two roles, their grants and the guards as one script in one transaction, then
 * reports what was made. InstallRoles first looks up who owns NVN and turns away a session that is
 * not a member of that role before anything is written; OwnsTable answers from the same lookup.
 * The reads after the commit, of members and of PUBLIC's rights, only fill the report.
 */
#include "host/runtime/roles/roles.h"

#include <memory>

#include <fmt/core.h>

#include "host/db/error_text.h"
#include "host/db/transaction.h"
#include "host/db/value_cast.h"
#include "host/runtime/batch/batch_lifecycle.h"
#include "host/runtime/roles/guard_functions.h"
#include "host/runtime/roles/role_grants.h"
#include "host/runtime/roles/statistics_function.h"

namespace zorve::host {

namespace {

// The table's schema and owner, each as a name and as a quoted identifier,
// and whether the session's user is a member of the owner.
struct TableOwner {
  bool found = false;
  // Plain names go into messages and comparisons with the catalog, quoted ones into SQL: a schema
  // Pay is Pay in the first and "Pay" in the second.
  std::string schema, quoted_schema, owner, quoted_owner;
  bool owns = false;
};

// A table that cannot be found is no error: to_regclass gives null, no row comes back, and the
// result is true with `found` and `owns` false. Membership is asked of session_user, so SET ROLE
// does not change the answer.
bool ReadTableOwner(Connection& db, std::string_view table, TableOwner& t,
                    ErrorState& err) {
  t = TableOwner{};
  std::unique_ptr<Statement> st = db.Prepare(
      "SELECT n.nspname::text, quote_ident(n.nspname), pg_get_userbyid(c.relowner)::text, "
      "quote_ident(pg_get_userbyid(c.relowner)), "
      "CASE WHEN pg_has_role(session_user, c.relowner, 'MEMBER') THEN 1 ELSE 0 END "
      "FROM pg_class c JOIN pg_namespace n ON n.oid = c.relnamespace "
      "WHERE c.oid = to_regclass(" + db.Placeholder(1) + "::text)",
      err);
  const Value name{std::string(table)};
  if (!st || !st->Run({&name, 1}, err)) return false;
  if (st->Step(err)) {
    t.found = true;
    t.schema = TextOf(st->Column(0));
    t.quoted_schema = TextOf(st->Column(1));
    t.owner = TextOf(st->Column(2));
    t.quoted_owner = TextOf(st->Column(3));
    t.owns = IntOf(st->Column(4)) == 1;
  }
  while (st->Step(err)) {
  }
  return err.ok();
}

// The login roles that are members of `role`, by name, or "none yet".
bool MembersOf(Connection& db, const char* role, std::string& members, ErrorState& err) {
  std::unique_ptr<Statement> st = db.Prepare(
      "SELECT string_agg(m.rolname::text, ', ' ORDER BY m.rolname) FROM pg_auth_members a "
      "JOIN pg_roles m ON m.oid = a.member JOIN pg_roles g ON g.oid = a.roleid "
      "WHERE g.rolname = " + db.Placeholder(1) + "::text",
      err);
  const Value name{std::string(role)};
  if (!st || !st->Run({&name, 1}, err)) return false;
  members.clear();
  if (st->Step(err)) members = TextOf(st->Column(0));
  while (st->Step(err)) {
  }
  if (members.empty()) members = "none yet";
  return err.ok();
}

// aclexplode shows PUBLIC as grantee 0; a null nspacl (default rights) gives no rows, hence no
// CREATE. `schema` must be the unquoted name, as nspname holds it.
bool PublicMayCreate(Connection& db, const std::string& schema, bool& may, ErrorState& err) {
  std::unique_ptr<Statement> st = db.Prepare(
      "SELECT CASE WHEN EXISTS (SELECT 1 FROM pg_namespace n, aclexplode(n.nspacl) a "
      "WHERE n.nspname = " + db.Placeholder(1) + "::text AND a.grantee = 0 AND "
      "a.privilege_type = 'CREATE') THEN 1 ELSE 0 END",
      err);
  const Value name{schema};
  if (!st || !st->Run({&name, 1}, err)) return false;
  may = st->Step(err) && IntOf(st->Column(0)) == 1;
  while (st->Step(err)) {
  }
  return err.ok();
}

}  // namespace

// For a table that is not found this returns true, with `owns` false and `owner` empty.
bool OwnsTable(Connection& db, std::string_view table, bool& owns, std::string& owner,
               ErrorState& err) {
  TableOwner t;
  if (!ReadTableOwner(db, table, t, err)) return false;
  owns = t.owns;
  owner = t.owner;
  return true;
}

RolesOutcome InstallRoles(Connection& db) {
  RolesOutcome out;
  ErrorState err;
  TableOwner t;
  if (!ReadTableOwner(db, "nvn", t, err)) {
    out.message = ErrorText(err);
    return out;
  }
  out.schema = t.schema;
  out.owner = t.owner;
  if (!t.found || !t.owns) {
    out.kind = RolesOutcome::Kind::kNotOwner;
    out.message = t.found ? fmt::format("the tables belong to the role {}; zorve roles is "
                                        "run by it (or a superuser)",
                                        t.owner)
                          : "the session cannot see the table NVN";
    return out;
  }
  const bool ok = InTransaction(db, err, [&] {
    std::string owners;
    // A new function belongs to whoever creates it, perhaps a superuser, so each guard is handed
    // to the tables' owner: for schema pay and owner app, "ALTER FUNCTION pay.zorve_guard_lote()
    // OWNER TO app;".
    for (const GuardFunction& f : GuardFunctions())
      owners += "ALTER FUNCTION " + t.quoted_schema + "." + f.name + "() OWNER TO " +
                t.quoted_owner + ";\n";
    // The order matters: the grants and the statistics function name roles that must exist by
    // then, and ALTER FUNCTION needs the guards made. The triggers name their tables without a
    // schema, so the search_path comes first; SET LOCAL drops it when the transaction ends.
    return db.ExecuteScript("SET LOCAL search_path = " + t.quoted_schema + ";\n" +
                                MakeRolesSql() + RoleGrantsSql(t.quoted_schema) +
                                GuardSql(t.quoted_schema) + owners +
                                StatisticsFunctionSql(t.quoted_schema, t.quoted_owner),
                            err);
  });
  if (!ok) {
    out.message = ErrorText(err);
    // With both roles present and holding no special powers, MakeRolesSql issues neither CREATE
    // ROLE nor ALTER ROLE, so the second run needs no CREATEROLE.
    if (err.driver_text.find("permission denied to create role") != std::string::npos)
      out.message = fmt::format(
          "{}: a role with CREATEROLE (a database administrator) makes the roles {} and "
          "{} (CREATE ROLE ... NOLOGIN), then zorve roles grants their rights",
          out.message, kOperatorRole, kApproverRole);
    return out;
  }
  // The script is committed here, so a read that fails below shortens the report but leaves the
  // outcome kDone.
  out.kind = RolesOutcome::Kind::kDone;
  std::string members;
  for (const char* role : {kOperatorRole, kApproverRole}) {
    if (!MembersOf(db, role, members, err)) break;
    out.done.push_back(fmt::format("{}: {}; members: {}", role,
                                   role == std::string(kOperatorRole)
                                       ? "runs, dry runs, reverse, reads"
                                       : "approve, close, reopen, reads",
                                   members));
  }
  out.done.push_back(fmt::format(
      "guards on NVN, EJE, LOTE and AJUSTE (schema {}), kept by the server for every role "
      "but {}",
      t.schema, t.owner));
  out.done.push_back(fmt::format("{}(): refreshes NVN's statistics after an operator's run or "
                                 "withdrawal (as {}, for {})",
                                 kRefreshStatisticsFunction, t.owner, kOperatorRole));
  bool may = false;
  if (err.ok() && PublicMayCreate(db, t.schema, may, err) && may)
    out.notes.push_back(fmt::format(
        "every role may create objects in the schema {} (PUBLIC has CREATE on it); "
        "REVOKE CREATE ON SCHEMA {} FROM PUBLIC takes that away",
        t.schema, t.quoted_schema));
  return out;
}

}  // namespace zorve::host
