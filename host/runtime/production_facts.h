// What the run's input holds for its concepts, read as the library reads
// it, so that a report can say why a run paid nothing: the production rows
// of the period for the novelty codes of the concepts, and the concepts
// whose percentage cannot pay.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "contracts/services.h"
#include "host/db/connection.h"
#include "host/runtime/batch/batch.h"

namespace zorve::host {

// One concept that a master row names and CPT holds; texts UTF-8.
struct ConceptInput {
  std::string code;        // CPT code
  std::string percentage;  // "Dtj:Porc" as defined (may be blank)
  bool percentage_usable = false;  // a decimal number the run can take
};

struct ProductionFacts {
  bool read = false;  // false: the period or its master rows are missing
  std::string index;  // the structure index ("NVDJ:INDICESTRUC")
  std::string start, end;  // the period's window, YYYY-MM-DD
  std::vector<std::string> codes;  // the novelty codes the concepts read
  std::int64_t rows = 0;  // NVDJ rows of the index and codes in the window
  std::vector<ConceptInput> concepts;  // in code order
};

// True when `text` is a decimal number as the run reads a percentage: an
// optional sign, digits and an optional point with more digits, blanks
// around it allowed.
bool IsDecimalText(std::string_view text);

// Reads the facts of the batch's period through `services` (the same
// settings and variables the run reads) and the database. A period without
// its CPR row leaves `facts.read` false.
bool ReadProductionFacts(Connection& db, Services& services,
                         const BatchKey& batch, ProductionFacts& facts,
                         ErrorState& err);

}  // namespace zorve::host
