// The digest of a generation's inputs: 16 hexadecimal digits over every row
// of every table a run reads (CPR, CPT, EMP, MADJ, OGR, NVDJ, TIM, VSV,
// VARCPT), each read in the order of its key (of all its columns, for the
// tables without one), every column of the schema's layout, hashed as the
// batch's digest is (batch_digest.h). Rows stored in another order but
// alike in every column give the same digest.
//
// A run keeps it with its entry in the register (EJE.ENTRADAS); close
// compares it with the inputs' digest then, so that inputs changed since
// the batch was run are seen at the cost of one read of the inputs, and only
// then is the period computed again to see whether the batch would change.
// A digest that differs says the inputs changed, not that the batch would:
// a change to a row no run of the period reads changes it too.
#pragma once

#include <string>

#include "host/db/connection.h"

namespace zorve::host {

bool ReadInputDigest(Connection& db, std::string& digest, ErrorState& err);

}  // namespace zorve::host
