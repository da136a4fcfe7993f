// Bringing a database of an older schema version to the current one.
//
// UpgradeSchema runs, in one transaction, every step above the database's
// version (schema_upgrade_steps.cpp), in order, then records kSchemaVersion;
// anything failing rolls the whole upgrade back and the database stays as
// it was. Every row is kept.
//
// PostgreSQL: each step alters the tables itself. SQLite: after the steps'
// own code, every table of the schema whose definition differs from the
// one the schema builder makes now is rebuilt into it (sqlite_rebuild.h),
// missing tables are created and the schema's indexes made as defined; a
// step that only changes column definitions, or adds tables or columns,
// needs no SQLite code of its own.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "host/db/connection.h"

namespace zorve::host {

struct UpgradeStep {
  int to_version;                // the version this step brings a database to
  std::string_view description;  // one line that `zorve upgrade` prints
  // Code run inside the upgrade's transaction, per engine; may be null.
  bool (*postgres)(Connection& db, ErrorState& err);
  bool (*sqlite)(Connection& db, ErrorState& err);
  // SQLite: code run once the tables are rebuilt (for rows of columns the
  // rebuild added); may be null.
  bool (*sqlite_after_rebuild)(Connection& db, ErrorState& err) = nullptr;
};

// The steps, one per version from 2 to kSchemaVersion, in order.
std::span<const UpgradeStep> UpgradeSteps();

struct UpgradeResult {
  int from_version = 0;
  int to_version = 0;
  std::vector<std::string> done;  // one line per step run, in order
};

// Upgrades `db`. Refused (false, nothing written) when it holds no zorve
// schema ("no zorve schema") or a version newer than this program's
// ("schema version newer than this program"). A database already at
// kSchemaVersion is left as it is (true, nothing done).
bool UpgradeSchema(Connection& db, UpgradeResult& result, ErrorState& err);

}  // namespace zorve::host
