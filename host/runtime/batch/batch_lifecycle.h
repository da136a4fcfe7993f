// Changing a batch's state: approve (written → approved), close (approved →
// closed) and reopen (approved or closed → written), and the lifecycle's
// setting (four eyes). Each change is one transaction that locks the batch
// first, then adds its entry to the register of runs (who, when, the note
// or reason) and writes the state. A change refused is registered too, in a
// transaction of its own, with why.
//
// Refused:
//  - approve: a batch that is not written (none, approved or closed); the
//    person who ran it (the identity of the register's last run that kept
//    it, run_register.h) while four eyes are on;
//  - approve: also a batch that is not the one reviewed (Reviewed below);
//  - close: a batch that is not approved; one whose records or total value
//    are no longer those approved (another writer changed it), naming the
//    difference;
//  - reopen: a batch that is neither approved nor closed, or no reason;
//  - all three, on PostgreSQL, when the role kApproverRole exists and the
//    session's user (session_user) is not a member of it;
//  - the setting, on PostgreSQL, when the session's user is not a member of
//    the role that owns the tables (the schema's owner): the people four
//    eyes control do not switch it off.
// On PostgreSQL the guards of `zorve roles` check the same on the server;
// what they refuse (SQLSTATE 42501) is a refusal here too, with the
// server's reason, registered in a transaction of its own.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "host/db/connection.h"
#include "host/runtime/batch/batch.h"
#include "host/runtime/batch/batch_state.h"
#include "host/runtime/register/run_register.h"

namespace zorve::host {

// The PostgreSQL role whose members may approve, close and reopen, when it
// exists.
inline constexpr char kApproverRole[] = "zorve_approver";

enum class StateChange { kApprove, kClose, kReopen };

struct StateChangeResult {
  enum class Kind {
    kDone,
    kRefused,  // `message` says why; nothing changed
    kFailed,   // the database failed; `message` says how
  } kind = Kind::kFailed;
  std::string message;
  BatchStatus before;  // the batch as the change found it
  RunEntry entry;      // the register's entry (entry.id 0: none written)
  // approve, close: the fingerprint of the batch's records as found;
  // approve: the run whose records they are (0: none of the register).
  std::string fingerprint;
  std::int64_t writer = 0;
};

// What the approver reviewed. Approve is refused when `fingerprint` is
// given and is not the batch's (batch_digest.h: FingerprintMatches) or,
// without one, when `writer` is given and the run whose records are in
// place is another (a run --replace made while the approval waited for the
// batch's lock).
struct Reviewed {
  std::string fingerprint;
  std::optional<std::int64_t> writer;  // 0: no run of the register
};

// `note`: approve's note or reopen's reason (close takes none). Approve
// and close read the batch's records once, in key order, for their count,
// total and digest (batch_digest.h), and keep the digest in their entry.
// `refused_for`, when not empty, refuses a change the state allows, with
// it as the reason (registered as the others): close's inputs changed.
StateChangeResult ChangeBatchState(Connection& db, const BatchKey& key,
                                   StateChange change, const std::string& note,
                                   const std::string& refused_for = {},
                                   const Reviewed& reviewed = {});

// Four eyes on (self-approval refused) or off, registered as a "setting"
// entry. Refused like the changes above when the approver role is missing.
StateChangeResult SetFourEyes(Connection& db, bool on);

// The register's last run that kept the batch's records (a completed run
// that was not a dry run, or a correct that wrote records into it, after
// any reverse); `found` false when none.
bool LastWriterOf(Connection& db, const BatchKey& key, RunEntry& run,
                  bool& found, ErrorState& err);
// The same among `runs`, the batch's entries in order (null: none).
const RunEntry* LastWriterIn(const std::vector<RunEntry>& runs);

}  // namespace zorve::host
