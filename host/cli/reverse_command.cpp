// zorve reverse DB --tipo T --clase C --ano Y --mes M --prd P --envio E
// [--dry-run]: withdraws a written batch (its NVN records) in one
// transaction and registers the withdrawal in the register of runs.
#include <cstdio>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include <fmt/core.h>

#include "contracts/globals.h"
#include "host/cli/commands.h"
#include "host/cli/exit_codes.h"
#include "host/cli/output/run_report.h"
#include "host/cli/period_args.h"
#include "host/cli/verb_database.h"
#include "host/runtime/batch/batch.h"
#include "host/runtime/batch/batch_state.h"
#include "host/runtime/register/run_register.h"

namespace zorve::cli {

namespace {

struct ReverseArgs {
  std::string db;
  PeriodArgs period;
  bool dry_run = false;
};

// Locks the batch, checks its state, sums its records, deletes them, and then either commits the
// deletion with its register row or rolls it back. A dry run takes the same path up to the
// deletion, so its figures come from a real delete and it is refused in the same cases. Once the
// transaction is attempted, a refusal or failure of the withdrawal also tries to leave a row in
// the register.
int Reverse(const ReverseArgs& a) {
  std::string why;
  Globals globals;
  // SetPeriodGlobals rather than CheckPeriod, because BatchOf below builds the batch key from the
  // globals.
  if (!SetPeriodGlobals(a.period, globals, why)) return Fail(kExitUsage, why);
  int open_code = kExitOk;
  std::unique_ptr<host::Connection> db = OpenExisting(a.db, open_code);
  if (!db) return open_code;
  // It reads and deletes the batch's records and registers the withdrawal.
  using Right = host::Connection::TableRight;
  static constexpr Right kRights[] = {{"NVN", Right::kRead},
                                      {"NVN", Right::kDelete},
                                      {"EJE", Right::kRead},
                                      {"EJE", Right::kAdd}};
  // Tested before the transaction, and for a dry run too, since that deletes before it rolls back
  // and adds a register row.
  if (!CheckWritable(*db, kRights, open_code, "nothing was withdrawn")) return open_code;
  const std::string name = db->Describe();
  const std::string batch_name = fmt::format(
      "batch {} of {} on {}", a.period.envio, PeriodName(a.period), name);

  // One entry is filled as the work goes on and written at the end, whichever way that is;
  // withdrawn and value_withdrawn come from DeleteBatch.
  host::RunEntry entry;
  entry.action = host::kActionReverse;
  entry.started = host::UtcNow();
  entry.batch = host::BatchOf(globals);
  entry.options = a.dry_run ? "--dry-run" : "";
  host::SetWho(entry);

  ErrorState err;
  // The message is built from err before the rollback, and the cleanup reports into ignored, so a
  // second error cannot hide the first. The row goes in after the rollback, by InsertRunApart, or
  // it would be undone with the deletion. A row that cannot be written is only a warning: the
  // result of Fail(0, ...) is dropped and the exit code stays kExitFailure.
  auto failed = [&](const std::string& what) {
    const std::string message = what + ": " + ErrorText(err);
    ErrorState ignored;
    db->Rollback(ignored);
    entry.outcome = host::kOutcomeFailed;
    entry.message = message;
    if (!host::InsertRunApart(*db, entry, ignored))
      Fail(0, "warning: the failed withdrawal could not be registered: " +
                  ErrorText(ignored));
    return Fail(kExitFailure, "cannot withdraw " + batch_name + ": " + message);
  };
  if (!db->Begin(err)) return failed("cannot begin the transaction");
  // An approved or closed batch keeps its records.
  host::BatchStatus status;
  // The lock is taken before the state is read, so the decision below rests on a state read under
  // the lock.
  if (!host::LockBatch(*db, entry.batch, err) ||
      !host::ReadBatchStatus(*db, entry.batch, status, err))
    return failed("cannot read the batch's state");
  const std::string refusal = host::StateRefusal(
      status, "withdrawing it", "zorve reopen DB " + PeriodFlagsText(a.period));
  if (!refusal.empty()) {
    db->Rollback(err);
    entry.outcome = host::kOutcomeRefused;
    entry.message = refusal;
    if (!host::InsertRunApart(*db, entry, err))
      Fail(0, "warning: the refusal could not be registered: " + ErrorText(err));
    return Fail(kExitBatchState, "cannot withdraw " + batch_name + ": " + refusal);
  }
  std::vector<host::ConceptTotals> concepts;
  // Summed before the deletion: afterwards this transaction would find no records, and the table
  // printed at the end would be empty.
  if (!host::SummariseBatch(*db, entry.batch, nullptr, concepts, err))
    return failed("cannot read the batch's records");
  if (!host::DeleteBatch(*db, entry.batch, entry.withdrawn,
                         entry.value_withdrawn, err))
    return failed("cannot delete the batch's records");

  // The deletion's own count tells whether the batch exists, without a separate query. A missing
  // batch is a refusal with kExitNoBatch, not a success with 0 records, and a dry run gets the
  // same answer.
  if (entry.withdrawn == 0) {
    db->Rollback(err);
    entry.outcome = host::kOutcomeRefused;
    entry.message = "the period holds no record of the batch";
    if (!host::InsertRunApart(*db, entry, err))
      Fail(0, "warning: the refusal could not be registered: " + ErrorText(err));
    return Fail(kExitNoBatch, "there is no " + batch_name +
                                  " (no NVN record of it); nothing was withdrawn");
  }
  if (a.dry_run) {
    db->Rollback(err);
    entry.outcome = host::kOutcomeDryRun;
    if (!host::InsertRunApart(*db, entry, err))
      Fail(0, "warning: the dry run could not be registered: " + ErrorText(err));
  } else {
    entry.outcome = host::kOutcomeCompleted;
    // Set before the insert because the row goes into the same transaction as the deletion: one
    // commit keeps both, and a failure before it keeps neither, so no withdrawal stands without
    // its row.
    entry.ended = host::UtcNow();
    if (!host::InsertRun(*db, entry, err))
      return failed("cannot write the withdrawal's row of the register");
    if (!db->Commit(err)) return failed("cannot commit the withdrawal");
    // The planner's figures of NVN follow the batch gone; the withdrawal
    // stands whatever comes of it.
    if (!host::RefreshBatchStatistics(*db, err))
      Fail(0, "warning: the statistics of NVN could not be refreshed: " + ErrorText(err));
  }

  std::printf("%s %lld record%s (total value %s) of %s\n",
              a.dry_run ? "Dry run: would withdraw" : "Withdrew",
              static_cast<long long>(entry.withdrawn),
              entry.withdrawn == 1 ? "" : "s",
              ValueText(entry.value_withdrawn).c_str(), batch_name.c_str());
  PrintConceptTable(concepts);
  if (a.dry_run) std::printf("Nothing was changed (the transaction was rolled back)\n");
  if (entry.id > 0)
    std::printf("Registered as run %lld\n", static_cast<long long>(entry.id));
  // Without --dry-run the withdrawal is already committed here, so this failure is about the
  // output alone.
  if (std::fflush(stdout) != 0) return Fail(kExitFailure, "cannot write the report");
  return kExitOk;
}

}  // namespace

void AddReverseCommand(CLI::App& app, int& exit_code) {
  CLI::App* cmd = app.add_subcommand(
      "reverse", "Withdraw a written batch of one period");
  auto args = std::make_shared<ReverseArgs>();
  AddDatabaseArgument(*cmd, args->db, host::OpenMode::kExisting);
  AddPeriodOptions(*cmd, args->period);
  cmd->add_flag("--dry-run", args->dry_run,
                "say what would be withdrawn and keep nothing");
  cmd->footer(
      "Deletes every record (NVN) of the batch of the period in one\n"
      "transaction, registers the withdrawal in the register of runs (zorve\n"
      "runs) with the records and the total value withdrawn, and prints them\n"
      "per concept. The period is given as zorve run takes it. --dry-run\n"
      "prints the same and rolls the deletion back (the register still gets\n"
      "its row, as a dry run).\n\n"
      "An approved or closed batch is refused (zorve reopen takes it back to\n"
      "written first).\n\n"
      "Exit codes: 0 withdrawn, 8 refused: the period holds no record of the\n"
      "batch (nothing changed; the refusal is registered), 9 refused: the\n"
      "batch is approved or closed (registered too), 2 bad usage or\n"
      "value, 3 the database cannot be opened or has no schema, 1 other\n"
      "failure.\n");
  // Runs once parsing has succeeded, so the required options all have a value by then.
  cmd->callback([args, &exit_code] { exit_code = Reverse(*args); });
}

}  // namespace zorve::cli
