/*
 * Takes a database through the version steps and, on SQLite, through a table rebuild set between
 * two passes over those steps. The whole sequence is one lambda given to InTransaction, and a
 * false from any part of it ends the upgrade. What was done is gathered in the result on the way,
 * so it counts only when the call returns true.
 */
#include "host/schema/schema_upgrade.h"

#include "host/db/transaction.h"
#include "host/schema/schema_version.h"
#include "host/schema/sqlite_rebuild.h"

namespace zorve::host {

bool UpgradeSchema(Connection& db, UpgradeResult& result, ErrorState& err) {
  result = UpgradeResult{};
  return InTransaction(db, err, [&] {
    int version = 0;
    if (!ReadSchemaVersion(db, version, err)) return false;
    result.from_version = result.to_version = version;
    if (version == 0) {
      return SchemaRefusal(err, "no zorve schema",
                    "the database holds none or only some of the schema's "
                    "tables");
    }
    if (version > kSchemaVersion) {
      return SchemaRefusal(err, "schema version newer than this program",
                    "the database is at schema version " +
                        std::to_string(version) + "; this program works with " +
                        std::to_string(kSchemaVersion) + " and older");
    }
    if (version == kSchemaVersion) return true;
    // SQLite's tables are brought to their definition by a rebuild after
    // the steps; PostgreSQL's are altered by the steps alone.
    bool rebuilds = false;
    switch (db.engine()) {
      case Engine::kSqlite:
        rebuilds = true;
        break;
      case Engine::kPostgres:
        break;
    }
    for (const UpgradeStep& step : UpgradeSteps()) {
      // From version 5 to 8, the steps to 6, 7 and 8 run.
      if (step.to_version <= version) continue;
      auto* run = rebuilds ? step.sqlite : step.postgres;
      // A step without code for this engine is still listed in done.
      if (run != nullptr && !run(db, err)) return false;
      result.done.push_back("version " + std::to_string(step.to_version) +
                            ": " + std::string(step.description));
    }
    if (rebuilds) {
      std::vector<std::string> rebuilt;
      if (!BringSqliteTablesToDefinition(db, rebuilt, err)) return false;
      if (!rebuilt.empty()) {
        std::string line = "rebuilt tables";
        for (std::size_t i = 0; i < rebuilt.size(); ++i) {
          line += (i ? ", " : " ") + rebuilt[i];
        }
        result.done.push_back(line + ", keeping every row");
      }
      // A second pass, since this code fills columns the rebuild has just added. Step order
      // matters here too: step 5 fills in the register's figures before step 8 seals its entries.
      for (const UpgradeStep& step : UpgradeSteps()) {
        if (step.to_version <= version || step.sqlite_after_rebuild == nullptr)
          continue;
        if (!step.sqlite_after_rebuild(db, err)) return false;
      }
    }
    // Written last, so the new number is recorded only once every step has succeeded.
    if (!WriteSchemaVersion(db, kSchemaVersion, err)) return false;
    result.to_version = kSchemaVersion;
    return true;
  });
}

}  // namespace zorve::host
