// RunGeneration: one generation run inside one database transaction.
//
// The caller sets the period globals; RunGeneration makes the session
// current, opens the host's tables (CPR, CPT, EMP, TIM, NVN, RRU; the query
// tables MADJ, OGR and NVDJ are left to the library), calls the library's
// entry and ends the transaction:
//  - the entry returns: the run's writes are committed (or, for a dry run,
//    rolled back);
//  - the operator ends the run at a query-failure stop: the writes are
//    rolled back, so no partial batch of novelties remains, and the log
//    lines the run wrote are then written again and committed;
//  - anything else fails (the transaction cannot begin or commit, a table
//    cannot be opened, the entry throws, the records written cannot be
//    counted, log lines could not be written): rolled back and reported.
//    A run whose transaction the database lost (connection.h), or that an
//    interruption reached, stops at once wherever the library is, is
//    rolled back and fails with the loss in `loss`.
// Every run gets a row in the register of runs (run_register.h), written
// as it starts in a transaction of its own ("running", StartRun) and
// completed at its end: by a run that keeps its records in its own
// transaction; by any other (dry run, ended at a stop, failed, refused)
// after the rollback, in a transaction of its own, with the log lines it
// keeps (not on a damaged file, nor once the connection to the database
// server is lost: then the failure is all there is to tell). The log lines
// the run writes carry its ID and the employee being processed
// (Session::set_run_id), and the run reads back its own lines by that ID.
// Before the transaction ends, the records the run wrote are counted in the
// database (batch.h), so that the report says what was written, not only
// what was attempted. After a rollback the totals in the globals are put back as they were,
// since the records they counted are gone. Tables that the run opened (the
// host or the library) are closed again before it returns.
#pragma once

#include <algorithm>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "host/runtime/batch/batch.h"
#include "host/runtime/production_facts.h"
#include "host/runtime/register/run_register.h"
#include "host/runtime/session.h"

namespace zorve::host {

enum class RunFinish {
  kCommit,    // keep what the run wrote
  kRollBack,  // dry run: leave the database as it was; the report still
              // holds what the run did
};

struct RunOptions {
  // The stop dialog's policy, and what kAskTerminal does when it cannot ask.
  StopPolicy on_query_failure = StopPolicy::kEnd;
  StopPolicy when_not_asked = StopPolicy::kEnd;
  RunFinish finish = RunFinish::kCommit;
  // Runs inside the run's transaction just before the entry (with the host
  // tables open), for work that must stand or fall with the run. Returning
  // false, with `err` set, ends the run as failed before the entry is
  // called.
  std::function<bool(Session&, ErrorState& err)> before_entry;
  // Where set (after before_entry), the record numbers the batch holds as
  // far as the run's adds can meet them, given by the caller that knows
  // them (a range read from the key) instead of read row by row: it must
  // hold every number of the batch that one of the run's adds could take.
  // Empty: read from the batch.
  std::function<bool(Session&, NumberSet& numbers, ErrorState& err)> batch_numbers;
  // Runs inside the run's transaction when the entry has returned (not at
  // a stop), before the records are counted. Returning false, with `err`
  // set, ends the run as failed.
  std::function<bool(Session&, ErrorState& err)> after_entry;
  // Whether the run's totals are those its adds gave even with a step
  // after the entry: one that reads the records but does not change them
  // for the report (a correction's, which compares them and then takes
  // them away).
  bool totals_before_after_entry = false;
  // The session's progress display from this run on (Session::set_display);
  // may be empty.
  std::function<void(std::int32_t treg)> display;
  // Trace lines for this run whatever the setting "Dtj:Debug" holds: the
  // service library answers it with "1" (the database is not changed).
  bool debug = false;
  // Completes the run's row of the register (its options, library, records
  // replaced; a refusal as the outcome) just before it is written; may be
  // empty.
  std::function<void(RunEntry& entry)> register_entry;
};

enum class RunOutcome {
  kCompleted,    // the entry returned; its writes were committed or, for a
                 // dry run, rolled back
  kEndedAtStop,  // ended by the operator at a query-failure stop
  kFailed,       // see `error`
};

// Every text is UTF-8.
struct RunReport {
  RunOutcome outcome = RunOutcome::kFailed;
  // The run's row of the register (EJE.ID; 0 when it could not be written).
  std::int64_t run_id = 0;
  // The log lines this run wrote to RRU, in order, trailing blanks removed,
  // and beside each the employee it was stamped with (UTF-8; may be empty).
  std::vector<std::string> log;
  std::vector<std::string> log_employees;
  std::int32_t records_attempted = 0;  // growth of GLO.NUMERO
  double total_value = 0;              // growth of GLO.VALORES, refused
                                       // records included
  // The records of the run's period and batch that the run added, counted
  // in its transaction before it ended (completed and ended runs), and
  // their totals per concept: the rows at the numbers the run's adds took,
  // never another session's.
  std::int64_t records_written = 0;
  double value_written = 0;
  std::vector<ConceptTotals> concepts;
  // Whether those records stay in the database: false for a dry run and
  // for a run ended at a stop.
  bool kept = false;
  // Records of the batch already there when the entry was called.
  std::int64_t batch_before = 0;
  // Facts that explain a log that says little (completed and ended runs).
  bool period_found = false;
  std::int64_t master_rows = 0;
  ProductionFacts production;  // read when the period and master rows exist
  // Log lines by kind (log_lines.h).
  std::int64_t trace_lines = 0;
  std::int64_t problem_lines = 0;
  // Query-failure stops the run went on past.
  std::int64_t stops_continued = 0;
  // At a stop: the stop dialog's message and the refused statement (the
  // clipboard).
  std::string stop_message;
  std::string statement;
  // Why the run failed (kFailed only); one line.
  std::string error;
  // kFailed because the transaction was lost or the run interrupted: why
  // (loss->signal for an interruption, loss->damaged for a damaged file).
  std::optional<TransactionLoss> loss;
  // Problems met besides, one line each: the log of an ended run could not
  // be kept, the service library could not read its data.
  std::vector<std::string> warnings;

  // Attempted records that the database refused (the host totals count
  // them too). The records written are among the attempted (each is at a
  // number one of the run's adds took), so it is never negative.
  std::int64_t records_refused() const {
    return std::max<std::int64_t>(0, records_attempted - records_written);
  }
};

RunReport RunGeneration(Session& session, void (*entry)(),
                        const RunOptions& options);

// The log lines of run `run_id` (RRU), in order, as stored, and the
// employee of each; only the run's own lines carry its ID.
bool ReadRunLog(Connection& db, std::int64_t run_id, std::vector<std::string>& lines,
                std::vector<std::string>& employees, ErrorState& err);

// Writes `lines` to the log as lines of run `run_id`, each with its
// employee, in the caller's transaction.
bool KeepRunLog(Connection& db, std::int64_t run_id, const std::vector<std::string>& lines,
                const std::vector<std::string>& employees, ErrorState& err);

}  // namespace zorve::host
