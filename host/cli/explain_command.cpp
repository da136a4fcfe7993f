// zorve explain DB --tipo T --clase C --ano Y --mes M --prd P --envio E
// --employee CODE [--json] [--html FILE]: one employee's records of one
// batch, each with its derivation, as a dry run of the generation computes
// them now (host/runtime/explain/explanation.h).
#include <fmt/core.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>
#include <string>

#include "host/cli/commands.h"
#include "host/cli/exit_codes.h"
#include "host/cli/output/correction_explanation_output.h"
#include "host/cli/output/explain_output.h"
#include "host/cli/output/terminal_text.h"
#include "host/cli/period_args.h"
#include "host/cli/verb_database.h"
#include "host/cli/whole_file.h"
#include "host/data/text_codec.h"
#include "host/db/open.h"
#include "host/report/correction_explanation_html.h"
#include "host/report/explain_html.h"
#include "host/report/number_grouping.h"
#include "host/runtime/batch/batch.h"
#include "host/runtime/explain/correction_explanation.h"
#include "host/runtime/explain/explain_run.h"
#include "host/runtime/library_loader.h"
#include "host/runtime/run_transaction.h"
#include "host/runtime/batch/batch_state.h"
#include "host/runtime/session.h"

namespace zorve::cli {

namespace {

// Explains one employee's pay in one batch by running the generation as a dry run and printing
// what it did for that employee. The callback set up in AddExplainCommand hands the parsed options
// to Explain, which checks them, opens the database, loads the library and reads the batch's state
// and the batches it corrects, all before the connection moves into a session. An ordinary batch
// then goes through ExplainEmployee and Print, a batch of corrections through ExplainCorrection
// and PrintCorrection. Both end in Show, and the exit code tells whether the employee has records,
// not just whether the output was written.
struct ExplainArgs {
  std::string db;
  PeriodArgs period;
  std::string employee;
  bool json = false;
  // Changes the output only: it is handed to the text, JSON and HTML writers and is not part of
  // the options given to the dry run.
  bool all_rows = false;
  // Changes the run itself: it is copied into ExplainOptions, unlike all_rows.
  bool whole_run = false;
  // Empty means no page was asked for, so none is built or written.
  std::string html;
};

// An employee code as EMP keys it: single-byte, at most 20 characters, no
// control character; trailing blanks are not part of it.
bool CheckEmployee(const std::string& code, std::string& why) {
  bool replaced = false;
  // Blanks, control characters and length are judged on this single-byte form, the one the key
  // uses. A code of 20 letters ñ takes 40 bytes in UTF-8 but 20 here, so it passes the length
  // check.
  const std::string single = host::Utf8ToCp1252(code, &replaced);
  const std::string shown = TerminalSafe(code.substr(0, 20));
  if (code.empty() || single.find_first_not_of(' ') == std::string::npos) {
    why = "--employee: the code is empty";
    return false;
  }
  // Comes before the checks on content: a character replaced in the conversion would otherwise
  // leave an altered code, which could be another employee's.
  if (replaced || !host::IsUtf8(code)) {
    why = "--employee \"" + shown + "\": a character has no single-byte (Windows-1252) form";
    return false;
  }
  // The bytes are read as unsigned because Windows-1252 letters lie above 0x7f. As a signed char,
  // ñ (0xF1) would be -15, fall below 0x20 and be refused as a control character.
  for (unsigned char c : single)
    if (c < 0x20 || c == 0x7f) {
      why = "--employee \"" + shown + "\": holds a control character";
      return false;
    }
  if (single.size() > 20) {
    why = "--employee \"" + shown + "...\": longer than an employee code (20 characters)";
    return false;
  }
  return true;
}

// Writes the page (when asked) and prints `text`: the exit code, kExitOk
// when both were written.
int Show(const ExplainArgs& a, const std::string& text, const std::string& page) {
  // The page goes first, so when it cannot be written the explanation is not printed and the
  // failure is what the caller gets. Commit comes last because the target is replaced only by a
  // page that was written whole.
  if (!a.html.empty()) {
    std::string why;
    WholeFile file;
    if (!file.Open(a.html, why)) return Fail(kExitFailure, why);
    if (!file.Write(page))
      return Fail(kExitFailure, "cannot write " + a.html + ": " + std::strerror(errno));
    if (!file.Commit(why)) return Fail(kExitFailure, why);
  }
  std::fwrite(text.data(), 1, text.size(), stdout);
  // Left out with --json, where standard output has to stay a single JSON document that a program
  // can parse.
  if (!a.html.empty() && !a.json) std::printf("Written to %s\n", TerminalSafe(a.html).c_str());
  // Standard output is buffered, so a full disk or a closed pipe may show only at the flush;
  // without this test such a loss could end as exit 0.
  if (std::fflush(stdout) != 0) return Fail(kExitFailure, "cannot write the explanation");
  return kExitOk;
}

// Output comes first and its failure wins over the employee's status. Once the text is out, the
// status picks the code: paid gives 0, a code missing from EMP its own code, and both "not
// selected" and "nothing paid" leave the switch for kExitNoRecords.
int Print(const ExplainArgs& a, const host::Explanation& x, const std::string& title,
          const host::BatchStatus& state) {
  const int shown = Show(a, a.json ? ExplanationJson(x, title, a.all_rows, &state, host::TargetShown(a.db))
                                   : ExplanationText(x, title, a.all_rows),
                         a.html.empty() ? std::string() : host::ExplanationHtml(x, title, a.all_rows));
  if (shown != kExitOk) return shown;
  switch (x.status) {
    case host::ExplainStatus::kPaid: return kExitOk;
    case host::ExplainStatus::kNotInEmp: return kExitNotEmployee;
    case host::ExplainStatus::kNotSelected:
    case host::ExplainStatus::kNothingPaid: break;
  }
  return kExitNoRecords;
}

// A batch of corrections: the employee in each batch it corrects.
int PrintCorrection(const ExplainArgs& a, const host::CorrectionExplanation& x,
                    const std::string& title) {
  const int shown =
      Show(a, a.json ? CorrectionExplanationJson(x, title, a.all_rows)
                     : CorrectionExplanationText(x, title, a.all_rows),
           a.html.empty() ? std::string() : host::CorrectionExplanationHtml(x, title, a.all_rows));
  if (shown != kExitOk) return shown;
  // Remembers whether at least one corrected period found the employee in EMP. With two periods,
  // one kNotInEmp and one kNothingPaid, and no records in either, it ends true and the answer is
  // kExitNoRecords; with both kNotInEmp it is kExitNotEmployee.
  bool in_emp = false;
  for (const host::CorrectedPeriodExplanation& p : x.periods) {
    if (p.any()) return kExitOk;
    in_emp = in_emp || p.explained.explanation.status != host::ExplainStatus::kNotInEmp;
  }
  return in_emp ? kExitNoRecords : kExitNotEmployee;
}

int Explain(const ExplainArgs& a) {
  std::string why;
  // Both argument checks run before the database is opened, so a mistyped period or code is
  // reported as bad usage even when the database cannot be reached.
  if (!CheckPeriod(a.period, why)) return Fail(kExitUsage, why);
  if (!CheckEmployee(a.employee, why)) return Fail(kExitUsage, why);
  int open_code = kExitOk;
  std::unique_ptr<host::Connection> db = OpenExisting(a.db, open_code);
  if (!db) return open_code;
  // Taken now because the connection is later moved into the session, while the messages after
  // that still need its name.
  const std::string name = db->Describe();
  const std::string title = PeriodName(a.period) + ", batch " + a.period.envio;

  // The dry run takes the batch in place out and writes it again (all
  // rolled back), and registers itself: its register row is added, then
  // finished.
  using Right = host::Connection::TableRight;
  static constexpr Right kRights[] = {{"NVN", Right::kRead},   {"NVN", Right::kAdd},
                                      {"NVN", Right::kDelete}, {"RRU", Right::kRead},
                                      {"RRU", Right::kAdd},    {"EJE", Right::kRead},
                                      {"EJE", Right::kAdd},    {"EJE", Right::kChange}};
  if (!CheckWritable(*db, kRights, open_code)) return open_code;

  const std::string library_path = host::DefaultLibraryPath();
  std::string load_error;
  // Stays in this function's scope to the end, since the run calls into the library through
  // library->entry().
  std::unique_ptr<host::LoadedLibrary> library = host::LoadedLibrary::Load(library_path, load_error);
  if (!library) return Fail(kExitLibrary, load_error);

  // An approved or closed batch says so first, and whether its count and
  // total are still those kept.
  host::BatchStatus status;
  std::string notice;
  {
    ErrorState state_error;
    if (!host::ReadBatchStatus(*db, StoredBatchKey(a.period), status, state_error))
      return Fail(kExitFailure,
                  "cannot read the batch's state from " + name + ": " + ErrorText(state_error));
    notice = host::StateNotice(status, host::TargetShown(a.db));
  }
  // A batch of corrections holds differences of other periods: the
  // employee is explained in each of those.
  std::vector<host::BatchKey> corrected;
  {
    ErrorState corr_error;
    // Fills `corrected` with the batches this one corrects; left empty, it marks an ordinary batch
    // and selects the second half of this function.
    if (!host::BatchesCorrected(*db, StoredBatchKey(a.period), corrected, corr_error))
      return Fail(kExitFailure,
                  "cannot read what the batch corrects from " + name + ": " + ErrorText(corr_error));
  }
  // From here on `db` is null and the connection is reached through the session, so reads that go
  // through *db have to stay above this line.
  host::Session session(std::move(db));
  SetPeriodGlobals(a.period, session.GLO(), why);  // checked above
  host::ExplainResult result;
  ErrorState err;
  host::ExplainOptions options;
  options.whole_run = a.whole_run;
  if (!corrected.empty()) {
    host::CorrectionExplanation x;
    if (!host::ExplainCorrection(session, library->entry(), a.employee, library_path,
                                 StoredBatchKey(a.period), corrected, x, err, options))
      return Fail(kExitFailure, "cannot read the employee's records from " + name + ": " +
                                    ErrorText(err));
    // The periods are checked before anything is printed: one failed dry run ends the verb with
    // its error instead of an explanation that lacks a period. Warnings met on the way are still
    // reported.
    for (const host::CorrectedPeriodExplanation& p : x.periods) {
      const host::RunReport& r = p.explained.run;
      for (const std::string& w : r.warnings) Fail(0, "warning: " + w);
      // The outcome counts only when a run took place, and only kFailed ends the verb; a run that
      // stopped in another way still goes on to its explanation. A lost transaction is told first,
      // through FailLost, because it has its own report.
      if (p.explained.ran && r.outcome == host::RunOutcome::kFailed) {
        if (r.loss) return FailLost(*r.loss, "the dry run on " + name);
        return Fail(kExitFailure, "the dry run on " + name + " failed: " + r.error);
      }
    }
    // Printed after the failure checks, so a failed run shows no notice about the batch. With
    // --json it stays out of standard output.
    if (!notice.empty() && !a.json) std::printf("%s\n", host::GroupNumbersIn(notice).c_str());
    return PrintCorrection(a, x, title);
  }
  if (!host::ExplainEmployee(session, library->entry(), a.employee, library_path, result, err,
                             options))
    return Fail(kExitFailure, "cannot read the employee from " + name + ": " + ErrorText(err));
  const host::RunReport& r = result.run;
  // The value Fail returns is dropped here: a warning is reported and the explanation goes on.
  for (const std::string& w : r.warnings) Fail(0, "warning: " + w);
  if (result.ran && r.outcome == host::RunOutcome::kFailed) {
    if (r.loss) return FailLost(*r.loss, "the dry run on " + name);
    return Fail(kExitFailure, "the dry run on " + name + " failed: " + r.error);
  }
  if (!notice.empty() && !a.json) std::printf("%s\n", host::GroupNumbersIn(notice).c_str());
  return Print(a, result.explanation, title, status);
}

}  // namespace

void AddExplainCommand(CLI::App& app, int& exit_code) {
  CLI::App* cmd = app.add_subcommand(
      "explain", "Explain one employee's records of one batch, each with its derivation");
  // The options write into this object while the command line is parsed, which is after this
  // function has returned. The callback's copy of the pointer keeps it alive until then; a local
  // ExplainArgs would leave the options with dangling references.
  auto args = std::make_shared<ExplainArgs>();
  AddDatabaseArgument(*cmd, args->db, host::OpenMode::kExisting);
  AddPeriodOptions(*cmd, args->period);
  cmd->add_option("--employee", args->employee, "the employee's code (EMP.CODIGO)")->required();
  cmd->add_flag("--json", args->json, "print the explanation as one JSON document (UTF-8)");
  cmd->add_flag("--all-rows", args->all_rows,
                "list every production row outside the window (by default they are one line with "
                "their count and dates)");
  cmd->add_flag("--whole-run", args->whole_run,
                "run the whole period as the dry run (slower; gives every record number) instead "
                "of a run focused on the employee");
  cmd->add_option("--html", args->html,
                  "also write the explanation as an HTML page to this file (replaced when "
                  "complete)");
  cmd->footer(
      "Runs the generation of the period as a dry run, with tracing on, and\n"
      "watches what the run served the library and what the library wrote for\n"
      "this employee only: how they were selected (or why not), the concept's\n"
      "settings as the run used them and the window they give, one line per\n"
      "production row of the period (the amount-table row its quantity fell in,\n"
      "the factor, the value and the record number, or why it was not paid; for\n"
      "a composite concept which row's factor the merge kept on each date and\n"
      "why; rows outside the window as one line unless --all-rows), and the\n"
      "totals, which are the employee's records as the run writes them now.\n"
      "The run is focused on the employee: the library still walks every master\n"
      "row and grouping but reads and writes only for this employee, and record\n"
      "numbers come from the batch in place (or are not shown when it cannot\n"
      "tell them); where the database holds a trigger or rule, or NVN is not as\n"
      "the schema defines it, and with --whole-run, the whole period is run\n"
      "instead. The records in place are taken away inside the dry run's\n"
      "transaction (and put back by its rollback) and compared with those of the\n"
      "run, per date; a batch written from other inputs is said so first.\n"
      "Nothing is kept but the run's row in the register (zorve runs: a dry run,\n"
      "options \"explain --employee CODE\"); its log lines are not kept, and\n"
      "those of other employees are not even written. A query-failure stop is\n"
      "gone past. --json prints the same as one JSON document; --html also\n"
      "writes it as one HTML page (owner-only, whole or not at all).\n\n"
      "In a batch of corrections (written by zorve correct) the employee is\n"
      "explained in each period it corrects: per concept and date what was\n"
      "paid (the closed batch and its corrections in other batches), what this\n"
      "batch corrects, what the inputs give now and what is left to correct,\n"
      "then the explanation of that period as the inputs give it now.\n\n"
      "Exit codes: 0 explained (the employee has records in the batch, now or in\n"
      "place), 11 the code is not in EMP, 12 the employee has no record in the\n"
      "batch (not selected, or selected and paid nothing; the answer says why),\n"
      "2 bad usage or value, 3 the database cannot be opened, has no schema or\n"
      "cannot be written, 5 the library could not be loaded, 1 other failure,\n"
      "130/143/129 interrupted.\n");
  cmd->callback([args, &exit_code] { exit_code = Explain(*args); });
}

}  // namespace zorve::cli
