// zorve correct DB --tipo T --clase C --ano Y --mes M --prd P --envio E
// --into ANO-MES-PRD/ENVIO [--dry-run] [--by-date] [--json]: pays, or
// recovers, in a batch of a later period what a closed batch paid against
// what today's inputs give for its period (correction.h).
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <fmt/core.h>

#include "host/cli/commands.h"
#include "host/cli/exit_codes.h"
#include "host/cli/output/correction_output.h"
#include "host/cli/output/run_report.h"
#include "host/cli/output/terminal_text.h"
#include "host/cli/period_args.h"
#include "host/cli/verb_database.h"
#include "host/runtime/correction/correction.h"
#include "host/runtime/library_loader.h"
#include "host/runtime/session.h"

namespace zorve::cli {

namespace {

// The fields the options of correct write into. The --into text is kept raw here and split by
// ParseInto only when the command runs, since it takes its payroll type and class from period.
struct CorrectArgs {
  std::string db;
  PeriodArgs period;
  std::string into;
  bool dry_run = false;
  bool by_date = false;
  bool json = false;
};

// --into's ANO-MES-PRD/ENVIO as a batch of the corrected batch's payroll
// type and class, each value checked as its own option would be.
bool ParseInto(const std::string& text, const PeriodArgs& corrected, PeriodArgs& out,
               std::string& why) {
  // Starts as a copy of the corrected batch, so that the payroll type and class carry over; the
  // four fields --into names are overwritten below.
  out = corrected;
  const std::size_t slash = text.find('/');
  const std::size_t dash1 = text.find('-');
  // Without a first dash, dash2 becomes npos as well, so the test of dash2 below covers both.
  const std::size_t dash2 = dash1 == std::string::npos ? dash1 : text.find('-', dash1 + 1);
  // Refuses a missing separator, a second dash after the slash (2026-12/01-02) and any empty part.
  // For 2026-12-01/02 the positions are dash1 = 4, dash2 = 7 and slash = 10, which passes.
  if (slash == std::string::npos || dash2 == std::string::npos || dash2 > slash ||
      dash1 == 0 || dash2 == dash1 + 1 || slash == dash2 + 1 || slash + 1 == text.size()) {
    why = "--into takes ANO-MES-PRD/ENVIO (a batch of a later period, e.g. 2026-12-01/02), "
          "not '" + std::string(TerminalSafe(text.substr(0, 24))) + "'";
    return false;
  }
  // Each length leaves out the separator: with the positions 4, 7 and 10, mes takes 7 - 4 - 1 = 2
  // characters ("12") and prd 10 - 7 - 1 = 2 ("01").
  out.ano = text.substr(0, dash1);
  out.mes = text.substr(dash1 + 1, dash2 - dash1 - 1);
  out.prd = text.substr(dash2 + 1, slash - dash2 - 1);
  out.envio = text.substr(slash + 1);
  if (!CheckPeriod(out, why)) {
    // Both periods go through CheckPeriod, so the prefix tells which of the two was refused.
    why = "--into: " + why;
    return false;
  }
  return true;
}

std::string BatchName(const PeriodArgs& p) {
  return fmt::format("batch {} of {}", p.envio, PeriodName(p));
}

// Turns a refusal into the exit code a script sees. There is no default case, so that a compiler
// that checks enum switches can point out a new refusal; until it has a case, it ends as
// kExitFailure.
int ExitOf(host::CorrectionRefusal r) {
  using R = host::CorrectionRefusal;
  switch (r) {
    case R::kNoBatch:
      return kExitNoBatch;
    case R::kNotClosed:
    case R::kChangedSinceClosed:
    case R::kTargetState:
      return kExitBatchState;
    case R::kIsCorrection:
    // These depend on which batches the command line names, not on whether they are approved or
    // closed, hence the usage code.
    case R::kSameBatch:
    case R::kTargetNotLater:
    case R::kNoTargetPeriod:
      return kExitUsage;
    case R::kTargetHoldsRun:
      return kExitBatchExists;
    case R::kScratchInUse:
    case R::kNone:
      break;
  }
  return kExitFailure;
}

// Does the work of the verb and returns its exit code. Arguments, database, rights, library and
// the printer's temporary file are checked in that order before CorrectBatch starts; its result is
// then read as refusal first, then how the run ended, then the report.
int Correct(const CorrectArgs& a) {
  std::string why;
  if (!CheckPeriod(a.period, why)) return Fail(kExitUsage, why);
  PeriodArgs into;
  if (!ParseInto(a.into, a.period, into, why)) return Fail(kExitUsage, why);
  int open_code = kExitOk;
  std::unique_ptr<host::Connection> db = OpenExisting(a.db, open_code);
  if (!db) return open_code;
  // Taken now because db is moved into the session below and is null from then on, while the
  // messages still need the name.
  const std::string name = db->Describe();
  // It reads both batches and the inputs, writes and deletes the records
  // it computes, writes the corrections and their row, and registers.
  using Right = host::Connection::TableRight;
  static constexpr Right kRights[] = {
      {"NVN", Right::kRead},  {"NVN", Right::kAdd},  {"NVN", Right::kDelete},
      {"RRU", Right::kRead},  {"RRU", Right::kAdd},  {"EJE", Right::kRead},
      {"EJE", Right::kAdd},   {"EJE", Right::kChange}, {"CORR", Right::kRead},
      {"CORR", Right::kAdd}};
  // Asked before the generation starts, so that a missing right ends the command with no work
  // begun. The list has to keep up with the tables CorrectBatch touches.
  if (!CheckWritable(*db, kRights, open_code)) return open_code;

  const std::string library_path = host::DefaultLibraryPath();
  std::string load_error;
  // Declared before the session and so destroyed after it: the library stays loaded for as long as
  // the session exists.
  std::unique_ptr<host::LoadedLibrary> library =
      host::LoadedLibrary::Load(library_path, load_error);
  if (!library) return Fail(kExitLibrary, load_error);

  host::Session session(std::move(db));
  // The generation is that of the corrected period, so the globals come from a.period and not from
  // the --into batch.
  SetPeriodGlobals(a.period, session.GLO(), why);  // checked above
  host::CorrectionRequest request;
  request.corrected = StoredBatchKey(a.period);
  request.target = StoredBatchKey(into);
  request.dry_run = a.dry_run;
  // For example "corrects 2026-11-01/01 --dry-run".
  request.options = "corrects " + a.period.ano + "-" + a.period.mes + "-" + a.period.prd +
                    "/" + a.period.envio + (a.dry_run ? " --dry-run" : "");
  request.library = library_path;
  CorrectionContext c;
  c.database = name;
  c.corrected = BatchName(a.period);
  c.target = BatchName(into);
  c.remark = host::CorrectionRemark(request.corrected);
  c.dry_run = a.dry_run;
  c.by_date = a.by_date;
  c.json = a.json;
  CorrectionPrinter printer(c);
  // Tested before CorrectBatch, so that having nowhere to keep the differences stops the command
  // while nothing is written yet.
  if (!printer.ready())
    return Fail(kExitFailure, std::string("cannot make a temporary file for the differences: ") +
                                  std::strerror(errno) + "; nothing was corrected");
  // The lambda holds the printer by reference, so the printer has to stay alive until CorrectBatch
  // has returned.
  request.each_line = [&printer](int pass, const host::CorrectionLine& l) {
    printer.Line(pass, l);
  };
  request.line_passes = printer.passes();
  const host::CorrectionResult r = host::CorrectBatch(session, library->entry(), request);
  // Fail is used here only to print: its result is dropped and the 0 is no exit code. The warnings
  // come first, so they are seen whatever the outcome.
  for (const std::string& w : r.run.warnings) Fail(0, "warning: " + w);

  const std::string corrected = BatchName(a.period);
  // A result that also carries a loss is not reported as a plain refusal; it goes on to the
  // switch, where FailLost tells of it.
  if (r.refusal != host::CorrectionRefusal::kNone && !r.run.loss)
    return Fail(ExitOf(r.refusal),
                fmt::format("{} on {}: {}; nothing was corrected", corrected, name,
                            r.refusal_text));
  switch (RunEndOf(r.run, false)) {
    case RunEnd::kCompleted:
      break;
    case RunEnd::kEndedAtStop:
      return Fail(kExitStopped, "the generation of the period was ended at a query-failure "
                                "stop: " + TerminalSafe(r.run.stop_message) +
                                "; nothing was corrected");
    case RunEnd::kInterrupted:
      return FailLost(*r.run.loss, "the correction on " + name);
    case RunEnd::kRefused:
    case RunEnd::kFailed:
      // A loss explains more than the run's error text and brings its own exit code, so it is
      // looked at first.
      if (r.run.loss) return FailLost(*r.run.loss, "the correction on " + name);
      return Fail(kExitFailure, "the correction on " + name + " failed: " + r.run.error);
  }
  // Settled before printing because the report receives the code too. One problem line is enough
  // for 6, though the correction itself completed.
  const int code = r.run.problem_lines > 0 ? kExitLoggedErrors : kExitOk;
  // At this point the corrections are already in the database unless this was a dry run, and the
  // message has to say so: a failed report does not undo them.
  if (!printer.Print(r, code))
    return Fail(kExitFailure, std::string("cannot keep the differences to print them (a "
                                          "temporary file): ") + std::strerror(errno) +
                                  (a.dry_run ? "" : "; the corrections were written"));
  // Standard output is buffered, so a full disk or a closed pipe may show only at the flush.
  // Without this test the command could return success for a report nobody received.
  if (std::fflush(stdout) != 0) return Fail(kExitFailure, "cannot write the correction's report");
  return code;
}

}  // namespace

// Only declares the verb and its options; the checks of their values are left to Correct.
void AddCorrectCommand(CLI::App& app, int& exit_code) {
  CLI::App* cmd = app.add_subcommand(
      "correct",
      "Pay, or recover, in a later batch what a closed batch paid against what today's "
      "inputs give");
  // Shared because the options write into these fields during parsing, after this function has
  // returned. The callback's copy of the pointer keeps them alive until then.
  auto args = std::make_shared<CorrectArgs>();
  AddDatabaseArgument(*cmd, args->db, host::OpenMode::kExisting);
  AddPeriodOptions(*cmd, args->period);
  cmd->add_option("--into", args->into,
                  "the batch the corrections are written to: ANO-MES-PRD/ENVIO of the same "
                  "payroll type and class, neither approved nor closed")
      ->type_name("BATCH")
      ->required();
  cmd->add_flag("--dry-run", args->dry_run,
                "show the differences and what would be written; keep nothing");
  cmd->add_flag("--by-date", args->by_date,
                "show the differences per date too, not only per employee and concept");
  cmd->add_flag("--json", args->json, "print the same as one JSON document (UTF-8)");
  cmd->footer(
      "Corrects a closed batch, already paid: the generation of its period\n"
      "runs again with today's inputs inside the correction's transaction\n"
      "(under a batch code of its own; those records are never kept), and is\n"
      "compared per employee, concept and date with what was paid: the\n"
      "closed batch and every correction already written for it. Each\n"
      "difference becomes one record of the --into batch, numbered after its\n"
      "last record, with the employee's data as a generation writes it, the\n"
      "date earned, the difference of quantity and value (negative where the\n"
      "employee was overpaid: recovered) and the remark CORR ANO-MES-PRD/ENVIO\n"
      "of the batch corrected. The closed batch is never changed. A second\n"
      "correct with no new change writes nothing and says so. The --into\n"
      "batch goes through approve and close like any batch; it may already\n"
      "hold corrections (new ones follow them), not a run's records.\n"
      "One transaction, all or nothing, registered (zorve runs: correct).\n\n"
      "Exit codes: 0 corrected (or nothing to correct), 6 the generation of\n"
      "the period logged problem lines, 8 the period holds no record of the\n"
      "batch, 9 the batch is not closed (written: zorve run --replace;\n"
      "approved: zorve reopen first) or no longer holds what was closed, or\n"
      "the --into batch is approved or closed, 7 the --into batch holds a\n"
      "run's records, 2 bad usage, the --into period does not exist, names\n"
      "the batch itself or an earlier period, or the batch is itself a batch\n"
      "of corrections, 3 the database cannot be opened or written, 4 ended\n"
      "at a query-failure stop, 5 the library could not be loaded, 1 other\n"
      "failure.\n");
  // exit_code is held by reference, so the caller's variable has to outlive the parsing of the
  // command line.
  cmd->callback([args, &exit_code] { exit_code = Correct(*args); });
}

}  // namespace zorve::cli
