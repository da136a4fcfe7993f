// The digest of one batch's records: 16 hexadecimal digits that change
// whenever any column of any record of the batch changes, a record is
// added or one is taken away, even when the count and the total value stay
// the same (a value moved to another employee or date).
//
// It is computed by the program, not the database: the batch's records are
// read in the order of their key (CONSECUTIVO) and every column of the
// schema's NVN, as the engine gives it, goes into one XXH3 64-bit hash. The
// same database gives the same digest for the same records; digests of two
// engines are not comparable, and need not be (approve and close read the
// same database). It is not a signature: whoever may write NVN may write
// LOTE too.
#pragma once

#include <span>
#include <string>

#include "host/db/connection.h"
#include "host/runtime/batch/batch.h"

namespace zorve::host {

// Reads every record of batch `key` (streamed a row at a time on
// PostgreSQL too, so that the client never holds the batch) and sets
// `digest`. An empty batch has a digest too.
bool ReadBatchDigest(Connection& db, const BatchKey& key, std::string& digest,
                     ErrorState& err);

// The same hash over every row of each of `queries` in turn (built queries
// without parameters, each read once in its order, streamed), each query's
// text hashed before its rows.
bool ReadRowsDigest(Connection& db, std::span<const std::string> queries,
                    std::string& digest, ErrorState& err);

}  // namespace zorve::host
