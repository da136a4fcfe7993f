// `zorve roles`: the PostgreSQL roles of a zorve database and the guards
// the server enforces (guard_functions.h).
//
// InstallRoles, run by the schema's owner (a member of the role that owns
// NVN, or a superuser), in one transaction:
//  - makes the NOLOGIN roles kOperatorRole and kApproverRole when they do
//    not exist (which needs CREATEROLE), and makes an existing one NOLOGIN
//    again, without the powers of a superuser, when it is not;
//  - takes every right on the schema's tables from both (their grants are
//    then exactly these, however often it runs) and grants what each needs
//    (role_grants.h);
//  - makes or replaces the guard functions (owned by the tables' owner)
//    and their triggers.
// A database administrator then makes people members:
// GRANT zorve_operator TO ana.
#pragma once

#include <string>
#include <vector>

#include "host/db/connection.h"

namespace zorve::host {

inline constexpr char kOperatorRole[] = "zorve_operator";

struct RolesOutcome {
  enum class Kind {
    kDone,
    kNotOwner,  // `message` names the owner; nothing changed
    kFailed,    // the database failed; `message` says how; nothing changed
  } kind = Kind::kFailed;
  std::string message;
  std::string schema;  // the schema holding the tables
  std::string owner;   // the role that owns them
  std::vector<std::string> done;   // what was made, one line each
  std::vector<std::string> notes;  // what the owner should know
};

RolesOutcome InstallRoles(Connection& db);

// Whether the session's user (session_user) is a member of the role that
// owns `table` (superusers are); `owner` is that role's name.
bool OwnsTable(Connection& db, std::string_view table, bool& owns, std::string& owner,
               ErrorState& err);

}  // namespace zorve::host
