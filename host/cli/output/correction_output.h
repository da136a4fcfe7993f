// What `zorve correct` prints: the differences between what a closed batch
// paid and what today's inputs give, per employee and concept (per date
// with `by_date`), the totals paid up and recovered, and what was written.
#pragma once

#include <cstdint>
#include <memory>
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
  bool json = false;
};

// What is printed of the lines is made as the correction hands them over
// (CorrectionRequest::each_line, `passes()` times), kept in a temporary
// file rather than in memory, and printed with the rest once the
// correction has ended (nothing of it when it failed).
class CorrectionPrinter {
 public:
  explicit CorrectionPrinter(const CorrectionContext& c);
  ~CorrectionPrinter();
  CorrectionPrinter(const CorrectionPrinter&) = delete;
  CorrectionPrinter& operator=(const CorrectionPrinter&) = delete;

  // Whether its temporary file could be made.
  bool ready() const;
  int passes() const;
  void Line(int pass, const host::CorrectionLine& line);
  // Everything, to standard output, with the command's exit code (told in
  // JSON). False when the lines could not be kept (a temporary file could
  // not be written).
  bool Print(const host::CorrectionResult& r, int exit_code);

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace zorve::cli
