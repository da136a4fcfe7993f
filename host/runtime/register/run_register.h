// The register of runs (table EJE): one row per generation run, dry runs,
// refused and failed runs included, per withdrawn batch and per change of a
// batch's state. Queries with bound parameters only; docs/schema.md
// describes the columns.
//
// Numbers: each row's ID is the register's highest plus one, taken under a
// lock on the register that lasts until the transaction that adds the row
// ends (PostgreSQL: LOCK TABLE EJE; SQLite: the write lock every
// transaction of the program takes), so a rolled-back transaction leaves
// no gap. A transaction that adds a row and also locks a batch (batch.h)
// locks the batch first.
//
// A generation is registered twice: when it starts, in a transaction of its
// own that commits at once (StartRun, outcome "running"), and when it ends
// (UpdateRun). A run that never ended (killed, a power cut) keeps
// "running"; ReadRuns gives it as "did_not_finish" once nothing runs it
// any more (run_liveness.h), and the next run to start writes that down.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "host/db/connection.h"
#include "host/runtime/batch/batch.h"
#include "host/runtime/batch/batch_digest.h"

namespace zorve::host {

// Outcome texts (EJE.RESULTADO).
inline constexpr char kOutcomeCompleted[] = "completed";
inline constexpr char kOutcomeEndedAtStop[] = "ended_at_stop";
inline constexpr char kOutcomeFailed[] = "failed";
inline constexpr char kOutcomeDryRun[] = "dry_run";
inline constexpr char kOutcomeInterrupted[] = "interrupted";
inline constexpr char kOutcomeRefused[] = "refused";
inline constexpr char kOutcomeRunning[] = "running";
inline constexpr char kOutcomeDidNotFinish[] = "did_not_finish";
// The outcome of a change of state (approve, close, reopen, setting).
inline constexpr char kOutcomeDone[] = "done";

// Action texts (EJE.ACCION).
inline constexpr char kActionRun[] = "run";
inline constexpr char kActionReverse[] = "reverse";
inline constexpr char kActionCorrect[] = "correct";
inline constexpr char kActionApprove[] = "approve";
inline constexpr char kActionClose[] = "close";
inline constexpr char kActionReopen[] = "reopen";
inline constexpr char kActionSetting[] = "setting";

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
  std::int64_t problems = 0;  // problem lines the run logged
  // Who the database let in (PostgreSQL session_user; SQLite the
  // operating-system user).
  std::string identity;
  std::int64_t process = 0;  // the process that ran it
  // The digest of the inputs a run read (input_digest.h); empty for other
  // entries.
  std::string inputs;
  // The entry's links in the register's chain (register_chain.h), set when
  // it is written: its first, and its last once it is final.
  std::int64_t link = 0, last_link = 0;
  std::string seal, last_seal;
  // approve, close: the digest of the batch's records they found.
  KeptDigest digest;
};

// The time now, UTC, as the register writes it.
std::string UtcNow();

// Sets `entry.user` and `entry.host` from the operating system (the
// effective user's name, else its number; the host name, else empty).
void SetWho(RunEntry& entry);

// Adds the row, inside the caller's transaction, under the register's lock
// (held until that transaction ends), sealed into the register's chain
// (its last link too unless it is "running"); `entry.id` and its links are
// set. An empty
// `entry.identity` is filled with the database's identity, and
// `entry.process` with this process.
bool InsertRun(Connection& db, RunEntry& entry, ErrorState& err);

// Registers a generation as it starts: a row of outcome "running" in a
// transaction of its own, committed; the rows of runs that never ended are
// marked "did_not_finish" in it. The run is then held as working
// (run_liveness.h) until ReleaseRun or the end of the connection.
bool StartRun(Connection& db, RunEntry& entry, ErrorState& err);

// The run started by StartRun is no longer working (its row is final).
void ReleaseRun(Connection& db, std::int64_t id);

// The identity the database gave this session: PostgreSQL session_user
// (the role the server authenticated, which SET ROLE does not change);
// SQLite, whose file proves nothing, the operating-system user.
bool DatabaseIdentity(Connection& db, std::string& identity, ErrorState& err);

// Adds the row in a transaction of its own, for a run that keeps nothing
// (refused, failed, dry run); `entry.ended` is set to now.
bool InsertRunApart(Connection& db, RunEntry& entry, ErrorState& err);

// Completes the "running" row `entry.id`: rewrites every column but its ID
// and first link, and seals its last link (set in `entry`) under the
// register's lock, held until the transaction ends.
bool UpdateRun(Connection& db, RunEntry& entry, ErrorState& err);

// The rows in the order they were added; only those of one period (and
// batch, when `batch.envio` is not empty) when `period` is given. A row
// "running" whose run no longer works is given as "did_not_finish".
bool ReadRuns(Connection& db, const std::optional<BatchKey>& period,
              std::vector<RunEntry>& runs, ErrorState& err);

// The options an explanation's dry run is registered with begin so
// ("explain --employee E").
inline constexpr char kExplainOptionsPrefix[] = "explain ";

// The ID of the last row of `action` (0 when there is none), leaving out
// the dry runs of explanations (a run nobody asked for as one).
bool LastRunId(Connection& db, std::string_view action, std::int64_t& id,
               ErrorState& err);

// The row `id`; false with `found` false when there is none.
bool ReadRun(Connection& db, std::int64_t id, RunEntry& entry, bool& found,
             ErrorState& err);

}  // namespace zorve::host
