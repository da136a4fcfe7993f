// The state of a batch (table LOTE) and the lifecycle's setting (table
// AJUSTE): reading and writing them, with bound parameters only.
//
// States: a batch is written once NVN holds records of it (what a
// completed run leaves), approved once someone has checked it (zorve
// approve), closed once it is final, handed to payment (zorve close). An
// approved or closed batch refuses whatever would change its records
// (run --replace, reverse); reopening it (zorve reopen, with a reason) makes
// it written again. docs/schema.md describes the tables.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "host/db/connection.h"
#include "host/runtime/batch/batch.h"
#include "host/runtime/batch/batch_digest.h"

namespace zorve::host {

enum class BatchState {
  kNone,      // NVN holds no record of it
  kWritten,
  kApproved,
  kClosed,
};

// "none", "written", "approved", "closed".
std::string_view StateName(BatchState state);

struct BatchStatus {
  BatchState state = BatchState::kNone;
  std::int64_t records = 0;  // NVN now
  double value = 0;
  // As approved (approved and closed batches).
  std::int64_t approved_records = 0;
  double approved_value = 0;
  // The digest of the records approved (batch_digest.h); empty for a batch
  // approved before the digest was kept.
  KeptDigest approved_digest;
  // Whether `records` and `value` are the batch's now (false: only the
  // LOTE row was read).
  bool figures_now = false;
  // What the register's entry that LOTE names (`entry`) says, when it is an
  // approve or close of this batch: its count and total (the register is
  // sealed; LOTE is not), and LOTE's own state text when it says another
  // state than that entry made (LOTE changed by hand; `state` is then the
  // entry's).
  bool registered = false;
  std::int64_t registered_records = 0;
  double registered_value = 0;
  std::string lote_state;
  std::int64_t entry = 0;  // the register's entry of the last change; 0: none
};

// The batch's state: its LOTE row's (or, when that row says another state
// than the register's entry it names made, the entry's), else written when
// NVN holds records of it, else none; and its records and total value now.
bool ReadBatchStatus(Connection& db, const BatchKey& key, BatchStatus& status,
                     ErrorState& err);
// The same, for a caller that has just added up the batch's `records` and
// `value` itself (the report): only the LOTE row is read.
bool ReadBatchStatus(Connection& db, const BatchKey& key, std::int64_t records, double value,
                     BatchStatus& status, ErrorState& err);

// Writes the batch's LOTE row: `state`, the approved figures and digest
// and the register's entry `entry`.
bool WriteBatchState(Connection& db, const BatchKey& key, BatchState state,
                     std::int64_t records, double value, const KeptDigest& digest,
                     std::int64_t entry, ErrorState& err);

// A refusal of what would change the records of an approved or closed
// batch: empty when `status` allows it, else one line naming the state
// and how to reopen it (`reopen_command`: the zorve reopen command line of
// the batch).
std::string StateRefusal(const BatchStatus& status, std::string_view change,
                         std::string_view reopen_command);

// One line that says an approved or closed batch is so ("Batch approved
// (register entry 4): ..."); empty for any other state. When the batch's
// records or total now (`figures_now`) are not those kept, it says so
// first: ChangedNotice, with the command that tells what differs, naming
// `database` as a person types it (without a password; "DB" when empty).
std::string StateNotice(const BatchStatus& status, std::string_view database = {});

// For an approved or closed batch whose count or total now differ from
// those kept (the register's entry's when known, else LOTE's): "changed
// since it was approved: approved N records, value V; now M records, value
// W" (closed: "since it was closed"); else empty.
std::string ChangedNotice(const BatchStatus& status);

// Whether the person who ran a batch may approve it (AJUSTE
// AUTOAPROBACION "S"; off, that is four eyes, by default).
bool ReadSelfApproval(Connection& db, bool& allowed, ErrorState& err);
bool WriteSelfApproval(Connection& db, bool allowed, ErrorState& err);

}  // namespace zorve::host
