#include "host/runtime/batch/batch_lifecycle.h"

#include <cmath>
#include <optional>
#include <vector>

#include <fmt/core.h>

#include "host/db/engine_offer.h"
#include "host/db/error_text.h"
#include "host/db/transaction.h"
#include "host/db/value_cast.h"
#include "host/runtime/query_value.h"
#include "host/runtime/roles/roles.h"

namespace zorve::host {

namespace {

const char* ActionOf(StateChange change) {
  switch (change) {
    case StateChange::kApprove:
      return kActionApprove;
    case StateChange::kClose:
      return kActionClose;
    case StateChange::kReopen:
      return kActionReopen;
  }
  return kActionApprove;
}

// Empty when the session may change states: on PostgreSQL, when the role
// kApproverRole exists, its user must be a member of it.
bool ApproverRefusal(Connection& db, const std::string& identity,
                     std::string& refusal, ErrorState& err) {
  refusal.clear();
  switch (db.engine()) {
    case Engine::kSqlite:
      return true;  // no roles: what protects a file is its rights
    case Engine::kPostgres:
      break;
  }
  const Value role{std::string(kApproverRole)};
  Value exists;
  if (!QueryValue(db, "SELECT COUNT(*) FROM pg_roles WHERE rolname = $1::text::name",
                  {&role, 1}, exists, err))
    return false;
  if (IntOf(exists) == 0) return true;
  Value member;
  if (!QueryValue(db,
                  "SELECT CASE WHEN pg_has_role(session_user, $1::text::name, "
                  "'MEMBER') THEN 1 ELSE 0 END",
                  {&role, 1}, member, err))
    return false;
  if (IntOf(member) == 0) {
    refusal = fmt::format(
        "the database role {} is not a member of {}, which approving, closing "
        "and reopening batches need",
        identity, kApproverRole);
  }
  return true;
}

// Empty when the session may change the lifecycle's setting: on
// PostgreSQL only the owner of the schema's tables (AJUSTE's owner) may;
// the people the setting controls do not switch it off.
bool OwnerRefusal(Connection& db, std::string& refusal, ErrorState& err) {
  refusal.clear();
  switch (db.engine()) {
    case Engine::kSqlite:
      return true;  // whoever may write the file may change the setting
    case Engine::kPostgres:
      break;
  }
  bool owns = false;
  std::string owner;
  if (!OwnsTable(db, "ajuste", owns, owner, err)) return false;
  if (!owns)
    refusal = fmt::format(
        "the lifecycle's setting (four eyes) is changed by the schema's owner ({}) only",
        owner);
  return true;
}

// The advice a four-eyes refusal ends with: how the setting is changed,
// to whoever may change it.
bool FourEyesAdvice(Connection& db, std::string& advice, ErrorState& err) {
  std::string refusal;
  if (!OwnerRefusal(db, refusal, err)) return false;
  advice = refusal.empty()
               ? " (zorve policy DB --four-eyes off lets the person who ran a batch approve it)"
               : fmt::format(" (another member of {} approves it)", kApproverRole);
  return true;
}

// A refusal of the server's guards (zorve roles), its message the reason.
bool GuardRefused(const Connection& db, const ErrorState& err) {
  return OfferOf(db).IsRuleRefusal(err);
}

// The slack is a millionth of `a`, and at least 0.000001: an approved total near 5,000,000 may
// move by about 5 and still match. A smaller shift is left to the digest comparison.
bool SameValue(double a, double b) {
  return std::fabs(a - b) <= 1e-6 * std::max(1.0, std::fabs(a));
}

std::string Figures(std::int64_t records, double value) {
  return fmt::format("{} record{} of total value {}", records,
                     records == 1 ? "" : "s", value);
}

// Why `change` is refused on the batch as found (`facts`: what its one
// read found, for approve and close; `writer`: the run whose records are in
// place, 0 none); empty when it is not.
bool TransitionRefusal(Connection& db, StateChange change, const BatchStatus& s,
                       const BatchFacts& facts, std::int64_t writer,
                       const std::string& writer_identity, const RunEntry& e,
                       const Reviewed& reviewed, std::string& refusal,
                       ErrorState& err) {
  refusal.clear();
  const std::string entry =
      s.entry > 0 ? fmt::format(" (register entry {})", s.entry) : std::string();
  switch (change) {
    case StateChange::kApprove: {
      if (s.state == BatchState::kNone) {
        refusal = "there is no record of the batch to approve";
        return true;
      }
      if (s.state != BatchState::kWritten) {
        refusal = fmt::format("the batch is already {}{}", StateName(s.state), entry);
        return true;
      }
      // (Both through fmt, which keeps its format string whole in the
      // program: a literal copied into a string is written as immediates,
      // where its pieces read as misspelt words.)
      const std::string by_run = writer > 0 ? fmt::format("written by run {}", writer)
                                            : fmt::format("written by no run of the register");
      if (!reviewed.fingerprint.empty()) {
        if (!FingerprintMatches(reviewed.fingerprint, facts.digest)) {
          refusal = fmt::format(
              "the batch's fingerprint is {} ({}), not {}: it is not the batch that "
              "was reviewed; review it again (zorve report) and approve it with the "
              "fingerprint shown",
              Fingerprint(facts.digest), by_run, reviewed.fingerprint);
          return true;
        }
      } else if (reviewed.writer && *reviewed.writer != writer) {
        refusal = fmt::format(
            "the batch was {} while this command waited for it (it was {} when the "
            "command started): nobody reviewed these records; review them (zorve "
            "report) and approve again, with --fingerprint {}",
            by_run,
            *reviewed.writer > 0 ? fmt::format("run {}'s", *reviewed.writer)
                                 : std::string("no run's"),
            Fingerprint(facts.digest));
        return true;
      }
      bool allowed = false;
      if (!ReadSelfApproval(db, allowed, err)) return false;
      if (allowed) return true;
      if (writer > 0 && !writer_identity.empty() && writer_identity == e.identity) {
        std::string advice;
        if (!FourEyesAdvice(db, advice, err)) return false;
        refusal = fmt::format("{} ran the batch (run {}) and may not approve it too: four eyes{}",
                              e.identity, writer, advice);
      }
      return true;
    }
    case StateChange::kClose:
      if (s.state == BatchState::kClosed) {
        refusal = "the batch is already closed" + entry;
      } else if (s.state != BatchState::kApproved) {
        refusal = fmt::format("the batch is {}, not approved: approve it first",
                              StateName(s.state));
      } else if (s.records != s.approved_records ||
                 !SameValue(s.value, s.approved_value)) {
        refusal = fmt::format(
            "the batch changed after its approval{}: {} were approved, it now "
            "holds {}; reopen it with a reason, review it and approve it again",
            entry, Figures(s.approved_records, s.approved_value),
            Figures(s.records, s.value));
      } else if (!s.approved_digest.empty() && facts.digest != s.approved_digest.digits) {
        // The same count and total can hide a change (a value moved to
        // another employee or date): the records themselves are compared.
        refusal = fmt::format(
            "the batch changed after its approval{}: it still holds {}, but "
            "not the records approved (their digest was {}, it is now {}); "
            "reopen it with a reason, review it and approve it again",
            entry, Figures(s.records, s.value), s.approved_digest.digits, facts.digest);
      }
      return true;
    case StateChange::kReopen:
      if (s.state != BatchState::kApproved && s.state != BatchState::kClosed) {
        refusal = fmt::format("the batch is {}: only an approved or closed batch "
                              "is reopened",
                              StateName(s.state));
      } else if (e.message.empty()) {
        refusal = "a reason is required to reopen a batch";
      }
      return true;
  }
  return true;
}

// Reads the batch's state and, for approve and close, its records once:
// their count, total and digest (close: of the kind kept at approval).
bool ReadBatch(Connection& db, const BatchKey& key, StateChange change, BatchStatus& s,
               BatchFacts& facts, KeptDigest& digest, ErrorState& err) {
  if (change == StateChange::kReopen) return ReadBatchStatus(db, key, s, err);
  if (!ReadBatchStatus(db, key, 0, 0, s, err)) return false;
  digest = KeptDigest{};
  if (change == StateChange::kClose && !s.approved_digest.empty()) {
    digest.version = s.approved_digest.version;
    digest.columns = s.approved_digest.columns;
  } else {
    digest.version = kDigestVersion;
    digest.columns = DigestColumnsNow();
  }
  if (!ReadBatchFacts(db, key, digest.version, digest.columns, facts, err)) return false;
  digest.digits = facts.digest;
  s.records = facts.records;
  s.value = facts.value;
  if (s.state == BatchState::kNone && s.records > 0) s.state = BatchState::kWritten;
  return true;
}

// Starts the register's entry of a change made now by this session.
bool NewEntry(Connection& db, const char* action, RunEntry& e, ErrorState& err) {
  e.action = action;
  e.started = UtcNow();
  e.ended = e.started;
  SetWho(e);
  return DatabaseIdentity(db, e.identity, err);
}

StateChangeResult FromTransaction(Connection& db, bool ok, const ErrorState& err,
                                  StateChangeResult r, const std::string& refusal) {
  if (!ok && GuardRefused(db, err)) {
    // The server refused what the checks above let through (another
    // session changed the batch meanwhile, or the rule is the server's
    // alone): registered as refused, as those checks' refusals are.
    r.kind = StateChangeResult::Kind::kRefused;
    r.message = err.driver_text;
    RunEntry& e = r.entry;
    e.id = 0;
    e.outcome = kOutcomeRefused;
    e.message = err.driver_text;
    // A refusal that cannot be registered is still refused, and the verb's
    // line says so without "registered as entry N" (id 0).
    ErrorState ignored;
    if (!InsertRunApart(db, e, ignored)) e.id = 0;
    return r;
  }
  if (!ok) {
    r.kind = StateChangeResult::Kind::kFailed;
    r.message = ErrorText(err);
  } else if (!refusal.empty()) {
    r.kind = StateChangeResult::Kind::kRefused;
    r.message = refusal;
  } else {
    r.kind = StateChangeResult::Kind::kDone;
  }
  return r;
}

}  // namespace

const RunEntry* LastWriterIn(const std::vector<RunEntry>& runs) {
  for (auto it = runs.rbegin(); it != runs.rend(); ++it) {
    if (it->outcome != kOutcomeCompleted) continue;
    if (it->action == kActionReverse) return nullptr;  // taken away since
    // A correct writes its differences into the batch it names: who wrote
    // any is who wrote the batch's last records.
    if (it->action == kActionRun || (it->action == kActionCorrect && it->written > 0))
      return &*it;
  }
  return nullptr;
}

bool LastWriterOf(Connection& db, const BatchKey& key, RunEntry& run,
                  bool& found, ErrorState& err) {
  found = false;
  std::vector<RunEntry> runs;
  if (!ReadRuns(db, key, runs, err)) return false;
  if (const RunEntry* writer = LastWriterIn(runs)) {
    run = *writer;
    found = true;
  }
  return true;
}

StateChangeResult ChangeBatchState(Connection& db, const BatchKey& key,
                                   StateChange change, const std::string& note,
                                   const std::string& refused_for,
                                   const Reviewed& reviewed) {
  StateChangeResult r;
  RunEntry& e = r.entry;
  e.batch = key;
  e.message = note;
  std::string refusal;
  ErrorState err;
  const bool ok = InTransaction(db, err, [&] {
    // The batch's records are read (counted, digested) on its key's range.
    if (!ReadBatchesOnTheirKey(db, err) || !NewEntry(db, ActionOf(change), e, err))
      return false;
    // The batch first, then the register (run_register.h).
    BatchFacts facts;
    KeptDigest digest;
    if (!LockBatch(db, key, err) || !ReadBatch(db, key, change, r.before, facts, digest, err))
      return false;
    const BatchStatus& s = r.before;
    std::int64_t writer = 0;
    std::string writer_identity;
    if (change == StateChange::kApprove) {
      RunEntry run;
      bool found = false;
      if (!LastWriterOf(db, key, run, found, err)) return false;
      if (found) {
        writer = run.id;
        writer_identity = run.identity;
      }
    }
    r.writer = writer;
    r.fingerprint = Fingerprint(facts.digest);
    if (!ApproverRefusal(db, e.identity, refusal, err)) return false;
    if (refusal.empty() &&
        !TransitionRefusal(db, change, s, facts, writer, writer_identity, e, reviewed,
                           refusal, err))
      return false;
    if (refusal.empty()) refusal = refused_for;
    e.written = s.records;
    e.value = s.value;
    if (change != StateChange::kReopen) e.digest = digest;
    if (!refusal.empty()) {
      e.outcome = kOutcomeRefused;
      e.message = refusal;
      return InsertRun(db, e, err);
    }
    e.outcome = kOutcomeDone;
    if (!InsertRun(db, e, err)) return false;
    switch (change) {
      case StateChange::kApprove:
        return WriteBatchState(db, key, BatchState::kApproved, s.records, s.value, digest,
                               e.id, err);
      case StateChange::kClose:
        return WriteBatchState(db, key, BatchState::kClosed, s.approved_records,
                               s.approved_value, s.approved_digest, e.id, err);
      case StateChange::kReopen:
        return WriteBatchState(db, key, BatchState::kWritten, s.approved_records,
                               s.approved_value, s.approved_digest, e.id, err);
    }
    return true;
  });
  if (!ok) e.id = 0;
  return FromTransaction(db, ok, err, std::move(r), refusal);
}

StateChangeResult SetFourEyes(Connection& db, bool on) {
  StateChangeResult r;
  RunEntry& e = r.entry;
  std::string refusal;
  ErrorState err;
  const bool ok = InTransaction(db, err, [&] {
    if (!NewEntry(db, kActionSetting, e, err)) return false;
    if (!OwnerRefusal(db, refusal, err)) return false;
    e.options = on ? "four-eyes on" : "four-eyes off";
    if (!refusal.empty()) {
      e.outcome = kOutcomeRefused;
      e.message = refusal;
      return InsertRun(db, e, err);
    }
    e.outcome = kOutcomeDone;
    e.message = on ? "on (who ran a batch may not approve it)"
                   : "off (who ran a batch may approve it)";
    return WriteSelfApproval(db, !on, err) && InsertRun(db, e, err);
  });
  if (!ok) e.id = 0;
  return FromTransaction(db, ok, err, std::move(r), refusal);
}

}  // namespace zorve::host
