// The periods (CPR rows) nearest to one that does not exist, for the note
// of a run whose period was mistyped ("--tipo 1" for 01, "--clase obr" for
// OBR).
#pragma once

#include <cstddef>
#include <vector>

#include "host/db/connection.h"
#include "host/runtime/batch/batch.h"

namespace zorve::host {

// At most `n` periods of CPR, nearest first (`envio` left empty): a value
// that differs only in case, blanks or leading zeros counts as nearly the
// same, any other by how many characters differ. None when CPR is empty.
bool NearestPeriods(Connection& db, const BatchKey& typed, std::size_t n,
                    std::vector<BatchKey>& nearest, ErrorState& err);

}  // namespace zorve::host
