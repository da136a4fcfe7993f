// Corrections of a closed batch: what today's inputs give for its period,
// against what was paid, the differences written as the records of a batch
// of a later period (zorve correct).
//
// What was paid for a closed batch is its own records plus every record of
// its batches of corrections (CORR lists them) whose remark names it
// ("CORR 2026-11-01/01"). What is due now is what a generation of the
// period gives today: the generation runs inside the correction's one
// transaction under a batch code of its own (kScratchEnvio, which no typed
// code can be), so that the closed batch is never touched. Where the
// database would take every record it computes, they are compared as they
// are computed and never written (stream_comparison.h); elsewhere they are
// written under that code, compared in the database and deleted again.
// Either way, per employee, concept and date, each triple whose quantity
// or value differs becomes one record of the target batch, numbered after
// the batch's last record, with the employee's data as EMP holds it now
// (as a generation writes it; the paid record's for an employee EMP no
// longer holds), the target period's last day and frequency, FECHA the date
// earned, CANTIDAD and VALOR the difference (negative: recovered) and the
// remark. The differences wait in a temporary table of the transaction,
// never all in memory. The register entry (action "correct") names the
// target batch and, in its options, the batch corrected; CORR gets one row
// when records were written. A dry run does all of it and rolls it back.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "host/runtime/batch/batch.h"
#include "host/runtime/run_transaction.h"
#include "host/runtime/session.h"

namespace zorve::host {

// The batch code the generation of the corrected period writes under, in
// the correction's transaction only: two DEL characters, a control
// character the period options refuse, so no batch a person names can be
// it; it sorts after every code of letters and digits, so that its records
// go after the period's batches in the key's order, as a run's usually do.
inline constexpr char kScratchEnvio[] = "\x7F\x7F";

// The remark of the corrections of `corrected`: "CORR 2026-11-01/01".
std::string CorrectionRemark(const BatchKey& corrected);

// A batch of a period of its payroll type and class: "2026-11-01/01".
std::string BatchText(const BatchKey& key);

// CORR's columns naming the batch corrected, in the order of kBatchColumns.
inline constexpr const char* kCorrectedColumns[] = {"TIPO_NOM", "CLASE_NOM", "CORR_ANO",
                                                    "CORR_MES", "CORR_PRD",  "CORR_ENVIO"};

// " AND <prefix>C = <placeholder first> ..." for the six `columns` in
// turn, their values BatchValues' from `first` on.
std::string KeyConditionAt(const Connection& db, int first, std::string_view prefix = {},
                           const char* const* columns = kBatchColumns);

// One employee, concept and date whose paid and due differ (UTF-8; `date`
// YYYY-MM-DD).
struct CorrectionLine {
  std::string employee, concept_code, date;
  double paid_quantity = 0, paid_value = 0;
  double due_quantity = 0, due_value = 0;
  std::int64_t paid_records = 0, due_records = 0;
  double quantity() const { return due_quantity - paid_quantity; }
  double value() const { return due_value - paid_value; }
};

enum class CorrectionRefusal {
  kNone,
  kNoBatch,         // the batch named holds no record and has no state
  kNotClosed,       // written or approved: run --replace, or reopen first
  kChangedSinceClosed,  // its records are not those closed (count or total)
  kIsCorrection,    // the batch named is itself a batch of corrections
  kSameBatch,       // the target is the batch corrected
  kTargetNotLater,  // the target's period is not after the corrected one's
  kNoTargetPeriod,  // CPR holds no row of the target period
  kTargetState,     // the target is approved or closed
  kTargetHoldsRun,  // the target holds records no correction wrote
  kScratchInUse,    // the period holds records under kScratchEnvio
};

struct CorrectionRequest {
  BatchKey corrected;  // the closed batch, as NVN stores its key
  BatchKey target;     // the batch written to
  bool dry_run = false;
  // The register entry's options ("corrects 2026-11-01/01", flags).
  std::string options;
  std::string library;
  // Whether the records computed may be compared as they are computed,
  // never written (where the database's own facts prove it would take
  // every one of them: no trigger, NVN as the schema defines it; see
  // stream_comparison.h). Otherwise, or false, they are written under the
  // batch code of their own, compared by the database in one grouped read,
  // and deleted again; the two give the same lines.
  bool compare_as_generated = true;
  // Each line, in the order of employee, concept and date, handed over
  // `line_passes` times (pass 0, 1, ...) inside the transaction once the
  // differences are known: the lines are never all held in memory.
  std::function<void(int pass, const CorrectionLine& line)> each_line;
  int line_passes = 1;
  // Also keeps the lines in the result (for a caller that holds few).
  bool keep_lines = false;
};

struct CorrectionResult {
  RunReport run;  // the generation's report (its records are not kept)
  CorrectionRefusal refusal = CorrectionRefusal::kNone;
  std::string refusal_text;  // one line, when refused
  // By employee, concept, date; only with keep_lines.
  std::vector<CorrectionLine> lines;
  // How the records computed were compared: as they were computed (true),
  // or written and compared by the database.
  bool compared_as_generated = false;
  // The records written (or that would be) and their numbers in the target.
  std::int64_t written = 0;
  double first_number = 0, last_number = 0;
  // The batch corrected: its records and total as closed.
  std::int64_t closed_records = 0;
  double closed_value = 0;
};

// Runs the correction. `session` must hold the corrected batch's period in
// its globals (its batch code is replaced by kScratchEnvio for the run).
// The result's run.outcome says whether the work completed; refusal, when
// not kNone, why nothing was done.
CorrectionResult CorrectBatch(Session& session, void (*entry)(),
                              const CorrectionRequest& request);

}  // namespace zorve::host
