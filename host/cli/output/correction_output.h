// What `zorve correct` prints: the differences between what a closed batch
// paid and what today's inputs give, per employee and concept (per date
// with `by_date`), the totals paid up and recovered, and what was written.
#pragma once

#include <cstdint>
#include <string>

#include "host/runtime/correction/correction.h"

namespace zorve::cli {

struct CorrectionContext {
  std::string database;   // as Describe() names it
  std::string corrected;  // "batch 01 of 01/OBR 2026-11 period 01"
  std::string target;     // "batch 02 of 01/OBR 2026-12 period 01"
  std::string remark;     // "CORR 2026-11-01/01"
  bool dry_run = false;
  bool by_date = false;
  int exit_code = 0;
};

void PrintCorrectionText(const CorrectionContext& c, const host::CorrectionResult& r);
void PrintCorrectionJson(const CorrectionContext& c, const host::CorrectionResult& r);

}  // namespace zorve::cli
