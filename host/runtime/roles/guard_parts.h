// The pieces of the guards (guard_functions.h), one file per table they
// guard, assembled by guard_functions.cpp.
#pragma once

#include <string>

#include "host/runtime/roles/guard_functions.h"

namespace zorve::host::guard {

// The condition that lets the owner through, as plpgsql: the session's
// user is a member of the role that owns the trigger's table.
inline constexpr char kOwnerPasses[] =
    "pg_has_role(session_user, (SELECT c.relowner FROM pg_class c "
    "WHERE c.oid = TG_RELID), 'MEMBER')";

// "NEW.tipo_nom, NEW.clase_nom, ..., NEW.envio": the batch's key columns
// of the row `which` (NEW, OLD or a table's alias), for a row comparison.
std::string BatchKeyOf(const char* which);

// For a statement trigger on NVN or RRU, after kOwnerPasses: a session
// whose user is not a member of the operator role (an approver whose close
// computes the period again) writes there only to rehearse, in a
// transaction then made unable to commit; anything else is refused.
std::string OnlyOperatorsWrite();

// A refusal: RAISE with SQLSTATE 42501 and `message` (a plpgsql expression).
std::string Refuse(const std::string& message);

GuardFunction RecordsGuard();        // NVN
GuardFunction LogGuard();            // RRU
// The check that refuses every commit of a rehearsal that changed the
// records of an approved or closed batch (a deferred trigger on LOTE).
GuardFunction RehearsalGuard();
std::string RecordsTriggers();
GuardFunction RegisterAddGuard();    // EJE, as it is added
GuardFunction RegisterChangeGuard(); // EJE, changed or deleted
GuardFunction RegisterStateGuard();  // EJE, at commit
std::string RegisterTriggers();
GuardFunction BatchStateGuard();     // LOTE
// AJUSTE, and TRUNCATE of EJE and LOTE: the owner only.
GuardFunction OwnerOnlyGuard();
std::string StateTriggers();

}  // namespace zorve::host::guard
