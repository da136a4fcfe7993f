// The report's block on corrections (zorve correct), read with bound
// parameters only:
//  - a batch of corrections says what it corrects: per batch corrected,
//    its correct entries, and per concept and per employee what was paid
//    (the closed batch and its corrections in other batches), what is due
//    (that and this batch's differences) and the difference, with the
//    totals paid up and recovered;
//  - a closed batch that has corrections lists them: the batch each was
//    written to, by which entry, its records and value.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "host/db/connection.h"
#include "host/runtime/batch/batch.h"

namespace zorve::host {

struct CorrectionFigures {
  std::string key;  // an employee or a concept code
  double paid = 0, due = 0;
  double difference() const { return due - paid; }
};

struct CorrectedBatch {
  BatchKey batch;                  // the closed batch corrected
  std::vector<std::int64_t> entries;  // the correct entries that wrote here
  std::int64_t records = 0;
  double up = 0, down = 0;         // values paid up and recovered
  std::vector<CorrectionFigures> concepts, employees;  // in code order
};

struct CorrectionWritten {
  BatchKey into;  // the batch of corrections
  std::int64_t entry = 0;
  std::int64_t records = 0;
  double value = 0;
  double first = 0, last = 0;
};

struct CorrectionSection {
  std::vector<CorrectedBatch> corrects;       // this batch as corrections
  std::vector<CorrectionWritten> corrected_by;  // this batch as corrected
  bool empty() const { return corrects.empty() && corrected_by.empty(); }
};

bool ReadCorrectionSection(Connection& db, const BatchKey& key, CorrectionSection& section,
                           ErrorState& err);

// The block as HTML: <section id="corrections">, empty when there is none.
std::string CorrectionHtml(const CorrectionSection& section);

}  // namespace zorve::host
