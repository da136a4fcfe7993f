// Telling a run that is still at work from one that never ended, for the
// register's rows that say "running" (run_register.h).
//
// PostgreSQL: a working run's session holds an advisory lock of its own
// (pg_advisory_lock(kRunLockClass, ID)), which the server lets go when the
// session ends however it ends; pg_locks shows it to every session.
// SQLite: a working run is a live process of the ID's PROCESO on the host
// of its EQUIPO; a run of another host cannot be seen from here and is
// taken as working (a SQLite file shared between hosts is not advised).
#pragma once

#include <cstdint>

#include "host/db/connection.h"
#include "host/runtime/register/run_register.h"

namespace zorve::host {

// The first key of the runs' advisory locks (the second is the run's ID).
inline constexpr std::int32_t kRunLockClass = 0x7A52;

// Holds `id` as working, for as long as this connection lasts or until
// ReleaseRunWorking (PostgreSQL; nothing to do on SQLite).
bool HoldRunWorking(Connection& db, std::int64_t id, ErrorState& err);
void ReleaseRunWorking(Connection& db, std::int64_t id);

// Whether the run of `entry` still works.
bool RunStillWorking(Connection& db, const RunEntry& entry, bool& working,
                     ErrorState& err);

}  // namespace zorve::host
