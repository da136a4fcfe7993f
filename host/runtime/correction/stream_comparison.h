// StreamComparison: the records a generation of a closed batch's period
// computes, compared as they are computed (never written) with what was
// paid for it, holding one employee's records of each side at a time.
//
// A generation meets its employees once each, in ascending order of their
// codes (trailing blanks aside, by code point: the order of the codes as
// UTF-8 bytes), and writes each one's records of their concept one after
// another; so does the batch closed, read in the order of its record
// numbers (no sort), and the corrections already written of it, read
// sorted by employee and concept. The three are merged on the employee's
// code: each employee and concept is compared, per date, as soon as the
// computed records have passed it, and each date whose quantity or value
// differs (by more than a billionth) is handed on as a line, in the order
// of the employees.
//
// Where a side does not come in that order (a batch written otherwise
// than by a run), the comparison cannot be made so: in_order() turns
// false, and the lines handed on so far are not the whole answer (the
// caller compares another way).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "host/db/connection.h"
#include "host/runtime/batch/batch.h"
#include "host/runtime/correction/correction.h"

namespace zorve::host {

class StreamComparison {
 public:
  // Takes each line that differs; false (with its error) stops the
  // comparison.
  using Emit = std::function<bool(const CorrectionLine& line, ErrorState& err)>;

  StreamComparison(Connection& db, Emit emit);
  ~StreamComparison();
  StreamComparison(const StreamComparison&) = delete;
  StreamComparison& operator=(const StreamComparison&) = delete;

  // Opens the reads of what was paid for `corrected` (the batch, and the
  // records of its batches of corrections whose remark is `remark`).
  bool Open(const BatchKey& corrected, const std::string& remark, ErrorState& err);
  // One record computed: an NVN row's values in the layout's order (as an
  // add binds them). A failure is kept for Finish.
  void Due(std::span<const Value> row);
  // The generation done: what was paid after its last employee. False on
  // a failure, here or kept from Due.
  bool Finish(ErrorState& err);

  bool in_order() const { return in_order_; }
  std::int64_t due_records() const { return due_records_; }

 private:
  struct Side;
  struct Run;
  void CloseRun();
  bool Settle(Run* paid, Run* due, ErrorState& err);
  bool SettleBefore(const std::string& employee, ErrorState& err);

  Connection& db_;
  Emit emit_;
  std::unique_ptr<Side> paid_, extra_;
  std::unique_ptr<Run> due_;  // the employee's records being computed
  std::string last_due_;      // the employee of the last run computed
  bool in_order_ = true;
  bool failed_ = false;
  ErrorState error_;
  std::int64_t due_records_ = 0;
  std::size_t employee_ = 0, concept_ = 0, date_ = 0, quantity_ = 0, value_ = 0;
};

}  // namespace zorve::host
