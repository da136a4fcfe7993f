// Checking every approved or closed batch against what was kept for it
// (zorve verify): its records now against the count, total and digest kept
// at approval, and the batch's state (LOTE) against the register's changes
// of state (EJE), whose entries the register's chain seals.
//
// For each batch the register's last changes since its last reopen are
// the reference: the last approve or close entry gives the count and
// total, the last of them that kept a digest gives the digest, its version
// and columns (batch_digest.h); a batch approved before digests were kept
// is compared by its figures alone. A batch is checked when LOTE says it is
// approved or closed, or the register says so (a LOTE row taken away or
// changed by hand shows too).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "host/db/connection.h"
#include "host/runtime/batch/batch.h"
#include "host/runtime/batch/batch_state.h"

namespace zorve::host {

struct BatchVerdict {
  BatchKey batch;
  BatchState state = BatchState::kNone;  // as the register says
  std::int64_t entry = 0;                // the register's entry of that state
  std::int64_t records = 0;              // kept
  double value = 0;
  std::string digest;                    // kept; empty: none
  std::int64_t records_now = 0;
  double value_now = 0;
  std::string digest_now;
  // One line per thing that differs; empty when the batch is as kept.
  std::vector<std::string> differences;
};

// Checks the batches of `period` (every batch when not given; one batch
// when its `envio` is not empty), in the order of their keys.
bool VerifyBatches(Connection& db, const std::optional<BatchKey>& period,
                   std::vector<BatchVerdict>& verdicts, ErrorState& err);

}  // namespace zorve::host
