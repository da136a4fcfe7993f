// One employee's lines in a batch of corrections (zorve explain of a batch
// that CORR names as the target of corrections): for each batch it
// corrects, the employee explained in the corrected period as the inputs
// give it now (ExplainEmployee, a dry run of that period and batch), and
// per concept and date
//  - closed: the employee's records of the closed batch,
//  - elsewhere: the corrections of it written to other batches,
//  - here: the corrections of it this batch holds,
//  - due: what the dry run computes now,
// each read from NVN (or computed) as it stands inside the dry run's
// transaction, under the lock of the batch corrected that `correct` takes
// too, so that no correction of it is written meanwhile. What is left to
// correct is due less the other three: 0 while nothing changed since the
// last correction.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "host/runtime/batch/batch.h"
#include "host/runtime/explain/explain_run.h"
#include "host/runtime/session.h"

namespace zorve::host {

struct CorrectedFigures {
  std::int64_t records = 0;
  double quantity = 0, value = 0;
};

// One concept and date of the corrected period.
struct CorrectedLine {
  std::string concept_code, date;  // date YYYY-MM-DD
  CorrectedFigures closed, elsewhere, here, due;
  // What was paid before this batch's corrections: closed and elsewhere.
  double paid_quantity() const { return closed.quantity + elsewhere.quantity; }
  double paid_value() const { return closed.value + elsewhere.value; }
  // What a correction now would still write.
  double left_quantity() const { return due.quantity - paid_quantity() - here.quantity; }
  double left_value() const { return due.value - paid_value() - here.value; }
};

// The employee in one batch this batch corrects.
struct CorrectedPeriodExplanation {
  BatchKey corrected;
  std::string remark;  // "CORR 2026-11-01/01"
  ExplainResult explained;  // the corrected period as computed now
  std::vector<CorrectedLine> lines;  // by concept, then date
  CorrectedFigures closed, elsewhere, here, due;  // the lines added up
  double left_value() const { return due.value - closed.value - elsewhere.value - here.value; }
  // Whether the employee has anything in it: a record of any kind, or due.
  bool any() const {
    return closed.records + elsewhere.records + here.records + due.records > 0;
  }
};

struct CorrectionExplanation {
  BatchKey batch;  // the batch of corrections
  std::string employee;
  std::vector<CorrectedPeriodExplanation> periods;  // in the order CORR sorts them
};

// "01/OBR 2026-11 period 01, batch 01", as explain names a batch.
std::string BatchTitle(const BatchKey& k);

// The batches `batch` holds corrections of (CORR), in order; empty when it
// is no batch of corrections.
bool BatchesCorrected(Connection& db, const BatchKey& batch, std::vector<BatchKey>& corrected,
                      ErrorState& err);

// Explains `code` (UTF-8, as typed) in each of `corrected`, the batches
// `batch` corrects. The session's globals are set to each corrected batch
// in turn. False with `err` when the employee or the records cannot be
// read; a dry run that fails is told by its explained.run (the periods
// after it are not explained).
bool ExplainCorrection(Session& session, void (*entry)(), const std::string& code,
                       const std::string& library, const BatchKey& batch,
                       const std::vector<BatchKey>& corrected, CorrectionExplanation& out,
                       ErrorState& err, const ExplainOptions& options = {});

}  // namespace zorve::host
