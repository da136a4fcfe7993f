// zorve run DB --tipo T --clase C --ano Y --mes M --prd P --envio E: sets the
// period globals, loads the generation library and runs it on the database,
// guarding the batch (batch_guard.h), then reports what the run wrote.
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include <fmt/core.h>

#include "host/cli/commands.h"
#include "host/cli/exit_codes.h"
#include "host/cli/output/progress.h"
#include "host/cli/output/run_report.h"
#include "host/cli/output/terminal_text.h"
#include "host/cli/period_args.h"
#include "host/cli/verb_database.h"
#include "host/report/number_grouping.h"
#include "host/runtime/batch/batch.h"
#include "host/runtime/batch/batch_guard.h"
#include "host/runtime/library_loader.h"
#include "host/runtime/register/period_suggestions.h"
#include "host/runtime/register/run_register.h"
#include "host/runtime/run_transaction.h"
#include "host/runtime/session.h"

namespace zorve::cli {

namespace {

// on_query_failure is "end" or "continue", nothing else: the option's check refuses other words,
// so the code below compares with "continue" alone.
struct RunArgs {
  std::string db;
  PeriodArgs period;
  std::string on_query_failure = "end";
  bool dry_run = false;
  bool replace = false;
  bool debug = false;
  bool quiet = false;
  bool json = false;
};

// The flags that change what a run does, for its row of the register.
std::string RunFlags(const RunArgs& a) {
  // quiet and json are left out because they change the output only, and "end" because it is the
  // default. With dry_run and replace set the result is "--dry-run --replace"; with no flag it is
  // empty.
  std::string flags;
  auto add = [&](bool on, const char* flag) {
    if (!on) return;
    if (!flags.empty()) flags += ' ';
    flags += flag;
  };
  add(a.dry_run, "--dry-run");
  add(a.replace, "--replace");
  add(a.debug, "--debug");
  add(a.on_query_failure == "continue", "--on-query-failure continue");
  return flags;
}

// Works in four steps: open and check the database, load the library, run it through RunGeneration
// with the batch guard attached, then turn the runtime's report into output and an exit code.
// Standard output gets the report only when the run completed or was ended at a stop; the other
// endings return earlier, so a script reading --json never takes a refused or failed run for a
// result.
int Run(const RunArgs& a) {
  std::string why;
  if (!CheckPeriod(a.period, why)) return Fail(kExitUsage, why);
  int open_code = kExitOk;
  std::unique_ptr<host::Connection> db = OpenExisting(a.db, open_code);
  if (!db) return open_code;
  // Taken now because db is moved into the session further down and is null after that.
  const std::string name = db->Describe();
  // Every right the run needs, so that none is missed only when the batch
  // has been computed: it reads and adds its records and log lines, adds
  // its row of the register and completes it, and with --replace deletes
  // the batch in place.
  using Right = host::Connection::TableRight;
  std::vector<Right> rights = {
      {"NVN", Right::kRead}, {"NVN", Right::kAdd},   {"RRU", Right::kRead},
      {"RRU", Right::kAdd},  {"EJE", Right::kRead},  {"EJE", Right::kAdd},
      {"EJE", Right::kChange}};
  // Asked for only with --replace, so a user without the right to delete from NVN can still run a
  // batch not yet written.
  if (a.replace) rights.push_back({"NVN", Right::kDelete});
  if (!CheckWritable(*db, rights, open_code)) return open_code;

  // Loaded after the database is open and known to be writable, so that a library that does not
  // load can still be registered as a failed run.
  const std::string library_path = host::DefaultLibraryPath();
  std::string load_error;
  std::unique_ptr<host::LoadedLibrary> library =
      host::LoadedLibrary::Load(library_path, load_error);
  if (!library) {
    // Registered as a failed run, like one the runtime ran.
    Globals globals;
    SetPeriodGlobals(a.period, globals, why);  // checked above
    host::RunEntry entry;
    entry.started = host::UtcNow();
    entry.batch = host::BatchOf(globals);
    entry.outcome = host::kOutcomeFailed;
    entry.options = RunFlags(a);
    entry.library = library_path;
    entry.message = load_error;
    host::SetWho(entry);
    ErrorState err;
    if (!host::InsertRunApart(*db, entry, err))
      Fail(0, "warning: the failed run could not be registered: " + ErrorText(err));
    return Fail(kExitLibrary, load_error);
  }

  host::Session session(std::move(db));
  SetPeriodGlobals(a.period, session.GLO(), why);  // checked above

  // In the order RunContext declares its fields: replaced starts at 0, and the difference and the
  // nearest periods stay empty until the run is over.
  RunContext context{name, a.period, a.dry_run, 0, {}, {}};
  host::RunOptions options;
  // An operator at a terminal decides first; when_not_asked applies where nobody can be asked, and
  // there "end" is the default.
  options.on_query_failure = host::StopPolicy::kAskTerminal;
  options.when_not_asked = a.on_query_failure == "continue"
                               ? host::StopPolicy::kContinue
                               : host::StopPolicy::kEnd;
  // A dry run computes and writes like any other and is undone at the finish, which is why its
  // records can still be counted in the database.
  options.finish = a.dry_run ? host::RunFinish::kRollBack : host::RunFinish::kCommit;
  options.debug = a.debug;
  std::unique_ptr<RunProgress> progress;
  // Without a terminal on standard error, or with --quiet, display stays unset and progress null,
  // so a log file gets no progress lines. The hook holds a plain pointer, which stays valid
  // because progress lives until Run returns, after RunGeneration has.
  if (!a.quiet && ::isatty(STDERR_FILENO) == 1) {
    progress = std::make_unique<RunProgress>(stderr);
    options.display = [p = progress.get()](std::int32_t treg) { p->Show(treg); };
    session.set_display_interval(std::chrono::steady_clock::duration::zero());
  }
  // The batch guard, inside the run's transaction (batch_guard.h).
  host::BatchGuard guard(a.dry_run, a.replace,
                         "zorve reopen DB " + PeriodFlagsText(a.period));
  // Hooks the guard into the run through options, so this has to come before RunGeneration; the
  // guard must stay alive until its results have been read below.
  guard.Install(options);
  // Called by the runtime with its own entry to complete: the flags and the library path come from
  // here, the guard's part from FillEntry. It captures locals by reference, so it must not be
  // called after Run returns.
  options.register_entry = [&](host::RunEntry& entry) {
    entry.options = RunFlags(a);
    entry.library = library_path;
    guard.FillEntry(entry);
  };

  const host::RunReport r =
      host::RunGeneration(session, library->entry(), options);
  // Taken off the terminal before warnings or errors are written, which would otherwise run on
  // from the progress line.
  if (progress) progress->Clear();
  context.replaced = guard.replaced();
  context.difference = guard.difference();
  const std::int64_t existing = guard.existing();
  const std::string& state_refusal = guard.state_refusal();
  for (const std::string& w : r.warnings) Fail(0, "warning: " + w);
  // Tested before RunEndOf, which is told about a batch already written but not about a state
  // refusal, and so would count this as a plain failure with kExitFailure. A lost transaction goes
  // first: with r.loss set this is passed over and the loss is reported below.
  if (!state_refusal.empty() && r.outcome == host::RunOutcome::kFailed && !r.loss)
    return Fail(kExitBatchState,
                fmt::format("batch {} of {} on {}: {}", a.period.envio,
                            PeriodName(a.period), name, state_refusal));

  switch (RunEndOf(r, guard.refused_written())) {
    case RunEnd::kCompleted:
    case RunEnd::kEndedAtStop:
      break;
    case RunEnd::kInterrupted:
      return FailLost(*r.loss, "the run on " + name);
    case RunEnd::kRefused:
      return Fail(kExitBatchExists,
                  fmt::format("{} already holds {} record{} of batch {} on {}; "
                              "nothing was run (--replace deletes them first, "
                              "in the run's transaction)",
                              PeriodName(a.period), host::GroupedCount(existing),
                              existing == 1 ? "" : "s", a.period.envio, name));
    case RunEnd::kFailed:
      if (r.loss) return FailLost(*r.loss, "the run on " + name);
      return Fail(kExitFailure, "the run on " + name + " failed: " + r.error);
  }
  // Looked up only when the period does not exist, so that the notes can name up to 3 that do.
  if (!r.period_found) {
    ErrorState ignored;  // the note then names no period
    host::NearestPeriods(session.db(), host::BatchOf(session.GLO()), 3,
                         context.nearest_periods, ignored);
  }
  if (a.json) {
    PrintRunJson(context, r);
  } else {
    PrintRunText(context, r);
  }
  std::fflush(stdout);
  const int code = RunExitCode(r);
  // The report has been printed by now; this adds the stop's message, made printable because it
  // can hold text from the database. Other codes, a completed run with logged problems included,
  // return without a message.
  if (code == kExitStopped) {
    return Fail(kExitStopped,
                "the run was ended at a query-failure stop: " +
                    TerminalSafe(r.stop_message));
  }
  return code;
}

}  // namespace

void AddRunCommand(CLI::App& app, int& exit_code) {
  CLI::App* cmd = app.add_subcommand(
      "run", "Generate the production bonuses of one payroll period");
  auto args = std::make_shared<RunArgs>();
  AddDatabaseArgument(*cmd, args->db, host::OpenMode::kExisting);
  AddPeriodOptions(*cmd, args->period);
  cmd->add_option("--on-query-failure", args->on_query_failure,
                  "what a query-failure stop does when no operator can be "
                  "asked at a terminal: end (roll the run back, keep its "
                  "log) or continue")
      ->check(CLI::IsMember({"end", "continue"}))
      ->capture_default_str();
  cmd->add_flag("--dry-run", args->dry_run,
                "compute and report everything, keep nothing (the run's "
                "transaction is rolled back, its log lines too)");
  cmd->add_flag("--replace", args->replace,
                "delete the batch's records of the period first, in the "
                "run's transaction (without it a batch already written is "
                "refused)");
  cmd->add_flag("--debug", args->debug,
                "trace lines in the log for this run, whatever the setting "
                "Dtj:Debug holds");
  cmd->add_flag("-q,--quiet", args->quiet,
                "no progress line on standard error");
  cmd->add_flag("--json", args->json,
                "print the report as one JSON document (UTF-8)");
  // Written by hand: the count of 3 repeats kGroupAbove from run_report.h and the exit codes
  // repeat what Run returns, so a change to either must be made here too.
  cmd->footer(
      "Runs the generation library on the period in one transaction and\n"
      "reports the records attempted, written (counted in the database) and\n"
      "refused, the total value written, a table per concept (employees,\n"
      "records, total value), the run's log lines and, where the log says\n"
      "little, why in plain words. --json prints the same as one JSON\n"
      "document; nothing is printed on standard output when the run fails\n"
      "or is refused.\n"
      "Values are taken as typed (UTF-8) and must fit their fields whole as\n"
      "single-byte (Windows-1252) text.\n"
      "A period that already holds records of the batch is refused (exit 7)\n"
      "unless --replace is given; then they are deleted in the run's\n"
      "transaction, so a run that fails or is ended leaves them in place.\n"
      "An approved or closed batch is refused, --replace or not (exit 9;\n"
      "zorve reopen takes it back to written); a dry run of it is not.\n"
      "At a query-failure stop the operator is asked to end, continue, or\n"
      "continue past every stop of this run (all) when standard input and\n"
      "standard error are terminals; otherwise --on-query-failure decides.\n"
      "Ending rolls the run back, keeps its log lines and prints the refused\n"
      "statement.\n"
      "--dry-run --replace also reports the difference between the batch in\n"
      "place and the one the run computes, per employee and concept (added,\n"
      "removed, changed), with the totals. A log line met more than 3 times\n"
      "is reported once, with its count and first employees (--json keeps\n"
      "every line). Every run is entered in the register (zorve runs).\n"
      "While the run works, standard error shows a progress line when it is\n"
      "a terminal (grouping rows read, then employees done, their rate and\n"
      "the time elapsed); --quiet silences it.\n"
      "A trace line is one that begins \" empleado A procesar \", \"Empleado \",\n"
      "\" PARA LA TABLA \", \" Dtj:CodigoNVDJ1 \" or \" SELECT * FROM NVDJ \";\n"
      "every other log line is a problem line.\n"
      "The library is $ZORVE_LIBRARY, else libzorve.so beside the program,\n"
      "else the installed one (zorve --version shows which).\n\n"
      "A database the run cannot write is refused before anything runs. When\n"
      "the database ends the run's transaction by itself (a full disk, a\n"
      "damaged file, a lost connection) the run stops at once and nothing is\n"
      "kept; SIGINT, SIGTERM or SIGHUP roll it back the same way.\n\n"
      "Exit codes: 0 the run completed and logged no problem line, 6 it\n"
      "completed but logged problem lines (a run that generated nothing\n"
      "included), the database refused a record, or it went on past a\n"
      "query-failure stop, 4 ended at a query-failure stop, 7 refused: the\n"
      "batch is already written, 2 bad usage or value, 3 the database cannot\n"
      "be opened, has no schema, cannot be written or is damaged, 5 the\n"
      "library could not be loaded, 1 other failure (the disk is full, log\n"
      "lines could not be written...), 9 refused: the batch is approved or\n"
      "closed, 130/143/129 interrupted by SIGINT,\n"
      "SIGTERM or SIGHUP (nothing kept). A dry run exits as the run would.\n");
  // exit_code is a reference to the caller's variable, which must outlive the parsing; args is
  // copied as a shared pointer and keeps the option values alive until then.
  cmd->callback([args, &exit_code] { exit_code = Run(*args); });
}

}  // namespace zorve::cli
