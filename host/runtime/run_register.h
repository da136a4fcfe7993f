// The register of runs (table EJE): one row per generation run, dry runs,
// refused and failed runs included, and per withdrawn batch. Queries with
// bound parameters only; docs/schema.md describes the columns.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "host/db/connection.h"
#include "host/runtime/batch.h"

namespace zorve::host {

// Outcome texts (EJE.RESULTADO).
inline constexpr char kOutcomeCompleted[] = "completed";
inline constexpr char kOutcomeEndedAtStop[] = "ended_at_stop";
inline constexpr char kOutcomeFailed[] = "failed";
inline constexpr char kOutcomeDryRun[] = "dry_run";
inline constexpr char kOutcomeInterrupted[] = "interrupted";
inline constexpr char kOutcomeRefused[] = "refused";

// Action texts (EJE.ACCION).
inline constexpr char kActionRun[] = "run";
inline constexpr char kActionReverse[] = "reverse";

// One row of the register; every text UTF-8. Texts longer than their
// column are cut (by characters) when written.
struct RunEntry {
  std::int64_t id = 0;  // EJE.ID, once written
  std::string action = kActionRun;
  std::string started, ended;  // UTC, "YYYY-MM-DDTHH:MM:SSZ"
  BatchKey batch;
  std::string outcome;
  std::int64_t attempted = 0, written = 0, refused = 0;
  double value = 0;  // of the records written
  // Records of the batch taken away: by --replace before the run, or by a
  // reverse.
  std::int64_t withdrawn = 0;
  double value_withdrawn = 0;
  std::string options;  // the flags given, e.g. "--replace --debug"
  std::string library;  // the generation library's file
  std::string user, host;  // the operating-system user and the host name
  std::string message;  // why a run failed or was refused, or its stop
};

// The time now, UTC, as the register writes it.
std::string UtcNow();

// Sets `entry.user` and `entry.host` from the operating system (the
// effective user's name, else its number; the host name, else empty).
void SetWho(RunEntry& entry);

// Adds the row; `entry.id` becomes its ID.
bool InsertRun(Connection& db, RunEntry& entry, ErrorState& err);

// Adds the row in a transaction of its own, for a run that keeps nothing
// (refused, failed, dry run); `entry.ended` is set to now.
bool InsertRunApart(Connection& db, RunEntry& entry, ErrorState& err);

// Rewrites every column of the row `entry.id`.
bool UpdateRun(Connection& db, const RunEntry& entry, ErrorState& err);

// The rows in the order they were added; only those of one period (and
// batch, when `batch.envio` is not empty) when `period` is given.
bool ReadRuns(Connection& db, const std::optional<BatchKey>& period,
              std::vector<RunEntry>& runs, ErrorState& err);

// The ID of the last row of `action` (0 when there is none).
bool LastRunId(Connection& db, std::string_view action, std::int64_t& id,
               ErrorState& err);

// The row `id`; false with `found` false when there is none.
bool ReadRun(Connection& db, std::int64_t id, RunEntry& entry, bool& found,
             ErrorState& err);

}  // namespace zorve::host
