// zorve approve | close | reopen DB --tipo T --clase C --ano Y --mes M --prd
// P --envio E [--note TEXT | --reason TEXT], and zorve policy DB
// [--four-eyes on|off]: the changes of a batch's state and the lifecycle's setting, each
// one transaction and one entry in the register of runs
// (host/runtime/batch/batch_lifecycle.h).
#include <cstdio>
#include <memory>
#include <string>

#include <fmt/core.h>

#include "host/cli/commands.h"
#include "host/cli/exit_codes.h"
#include "host/cli/output/run_report.h"
#include "host/cli/output/terminal_text.h"
#include "host/cli/period_args.h"
#include "host/cli/register_text.h"
#include "host/cli/verb_database.h"
#include "host/db/error_text.h"
#include "host/report/number_grouping.h"
#include "host/runtime/batch/batch_lifecycle.h"
#include "host/schema/register_chain.h"
#include "host/schema/run_register_schema.h"
#include "host/runtime/input_digest.h"
#include "host/runtime/library_loader.h"
#include "host/runtime/rerun_difference.h"
#include "host/runtime/session.h"

namespace zorve::cli {

namespace {

// Moves a batch through approve, close and reopen with one function, Change, whose wording and
// kind of change come from a row of kVerbs; FourEyes shows or sets the approval policy. Change
// checks the arguments, opens the database and leaves the move and its register entry to
// ChangeBatchState. Close first goes through CheckInputs, which may compute the period again and
// then moves the connection into a session. Its verdict travels in an InputsCheck, so that a
// refusal still reaches ChangeBatchState and is registered instead of ending the command early.
struct ChangeArgs {
  std::string db;
  PeriodArgs period;
  std::string note;  // --note (approve) or --reason (reopen, close)
  // Tells a note given as empty text from none at all. Approve and close set it; reopen does not
  // need it, since its reason is required and checked in any case.
  bool note_given = false;
  std::string fingerprint;  // --fingerprint (approve)
  bool accept_changed_inputs = false;  // close
};

// What differs between the three verbs in wording: `name` is both the subcommand and the verb in
// error messages, `done` opens the report of a change that succeeded.
struct Verb {
  host::StateChange change;
  const char* name;      // "approve"
  const char* done;      // "Approved"
};

// AddLifecycleCommands picks the rows by index (0 approve, 1 close, 2 reopen), so their order
// matters. The command callbacks keep pointers to the rows, which works because the table lives as
// long as the program.
constexpr Verb kVerbs[] = {
    {host::StateChange::kApprove, "approve", "Approved"},
    {host::StateChange::kClose, "close", "Closed"},
    {host::StateChange::kReopen, "reopen", "Reopened"},
};

// The table a change adds its entry to, refused or not, checked before it
// is tried. (Whether the session may change states is the change's own
// check, which is registered: the approver role.)
constexpr host::Connection::TableRight kWritten[] = {
    {"EJE", host::Connection::TableRight::kAdd}};

// The line that says which register entry holds a refusal.
std::string Registered(const host::RunEntry& e) {
  // An id of 0 means that no entry was added, and the message then ends without this part; id 42
  // gives " (registered as entry 42)".
  return e.id > 0 ? fmt::format(" (registered as entry {})", e.id) : std::string();
}

// Close: whether the inputs changed since the run that wrote the batch
// (the digest its entry kept against the inputs' now, one read of them)
// in a way that changes the batch (only then the period is computed again,
// as a dry run). `refusal` is why the close is refused (empty: it is not);
// `note` what the close keeps, and `said` a line for the operator.
struct InputsCheck {
  std::string refusal, note, said;
};

// False means the close cannot go on and `code` holds the exit code. True covers the rest, a
// refusal included: that is left in check.refusal for the caller to pass on. When the period is
// computed again, `db` is moved into `session` and is null afterwards, so the caller must pick the
// connection from whichever of the two holds it.
bool CheckInputs(std::unique_ptr<host::Connection>& db, std::unique_ptr<host::Session>& session,
                 const ChangeArgs& a, InputsCheck& check, int& code) {
  ErrorState err;
  const host::BatchKey key = StoredBatchKey(a.period);
  host::RunEntry writer;
  bool found = false;
  std::string now;
  if (!host::LastWriterOf(*db, key, writer, found, err)) {
    code = Fail(kExitFailure, "cannot read the register: " + ErrorText(err));
    return false;
  }
  // A batch of corrections is compared with what its own period's inputs
  // give by another correct, not by a run of its period.
  if (!found || writer.action != host::kActionRun || writer.inputs.empty()) return true;
  if (!host::ReadInputDigest(*db, now, err)) {
    // Inputs the database cannot give (a view that fails) are no
    // evidence that they changed: the records approved are closed, and
    // the operator told.
    check.said = fmt::format("the inputs could not be read to see whether they changed since "
                             "run {} wrote the batch ({}); closed on the records approved",
                             writer.id, ErrorText(err));
    return true;
  }
  // Equal digests settle the question, so a close with unchanged inputs neither loads the library
  // nor runs the period.
  if (now == writer.inputs) return true;
  const std::string since = fmt::format("the inputs changed since run {} wrote the batch", writer.id);
  const std::string what_to_do =
      "zorve reopen with a reason, then zorve run --replace, computes it anew; close "
      "--accept-changed-inputs --reason TEXT closes it as approved (the difference is then "
      "a correction for a later period: zorve correct)";
  const std::string library_path = host::DefaultLibraryPath();
  std::string load_error;
  std::unique_ptr<host::LoadedLibrary> library =
      host::LoadedLibrary::Load(library_path, load_error);
  std::string difference;
  // A library that does not load is not an error of its own here. The effect of the changed inputs
  // stays unknown, and unknown is treated like a real difference: the close is refused unless
  // --accept-changed-inputs was given.
  if (!library) {
    difference = "whether the batch would change is not known: " + load_error;
  } else {
    // The comparison needs a session, which takes over the connection. The caller owns the
    // session, so the connection is still there for the change of state after this function
    // returns.
    session = std::make_unique<host::Session>(std::move(db));
    std::string why;
    SetPeriodGlobals(a.period, session->GLO(), why);  // checked by the caller
    const host::RerunDifference d = host::CompareWithRerun(
        *session, library->entry(), fmt::format("close: inputs changed since run {}", writer.id),
        library_path);
    // Any outcome but a completed run leaves the effect unknown. Only a lost transaction ends the
    // close here, because the connection can no longer be counted on for the change itself;
    // otherwise the reason becomes part of the refusal or of the note.
    if (d.run.outcome != host::RunOutcome::kCompleted) {
      if (d.run.loss) {
        code = FailLost(*d.run.loss, "the close");
        return false;
      }
      difference = "whether the batch would change is not known: the period could not be "
                   "computed anew: " +
                   (d.run.error.empty() ? d.run.stop_message : d.run.error);
    } else if (!d.difference.rows.empty()) {
      // Counts employees by comparing each row with the one before, which needs the rows of one
      // employee to stand next to each other. Rows for A, A and B give 2 employees and 3
      // employee-concept pairs.
      std::int64_t employees = 0;
      const std::string* last = nullptr;
      for (const host::ChangeRow& row : d.difference.rows) {
        if (last == nullptr || *last != row.employee) ++employees;
        last = &row.employee;
      }
      // Only shown, not used to decide: the test above looks at the rows, so two changes that
      // cancel out (+50 and -50) give a change of 0 and still count as a difference. A plus sign
      // is added for a rise; a fall brings its own minus.
      const double change = d.difference.total_after.value - d.difference.total_before.value;
      difference = fmt::format(
          "a run now would change {} employee{} ({} employee{} and concept{}): value {} → {} "
          "({}{}) (zorve run --dry-run --replace shows each)",
          employees, employees == 1 ? "" : "s", d.difference.rows.size(),
          d.difference.rows.size() == 1 ? "" : "s", d.difference.rows.size() == 1 ? "" : "s",
          ValueText(d.difference.total_before.value),
          ValueText(d.difference.total_after.value), change > 0 ? "+" : "",
          ValueText(change));
    } else {
      // The inputs differ, yet the records come out the same, as when a change concerns nothing
      // this batch pays. The close goes on without a refusal, and the operator gets a line about
      // it.
      check.said = since + ", but a run now computes the same batch";
      return true;
    }
  }
  if (a.accept_changed_inputs) {
    // The reason first: it is what the person typed, checked against the
    // register's limit; what follows it is the program's.
    check.note = fmt::format("{} (closed with inputs changed: {}, {})", a.note, since, difference);
    check.said = since + " and " + difference + "; closed as approved (--accept-changed-inputs)";
    return true;
  }
  // Not an exit: the text goes to ChangeBatchState, which turns it into a refusal with its own
  // register entry.
  check.refusal = since + " and " + difference + "; " + what_to_do;
  return true;
}

// Usage is settled first, then the database is opened, then close looks at its inputs, and only
// then is the state changed. `verb` decides which of these steps apply; the arguments are taken by
// value, so the parsed ones are not touched.
int Change(const Verb& verb, ChangeArgs a) {
  std::string why;
  if (!CheckPeriod(a.period, why)) return Fail(kExitUsage, why);
  // The command line only makes sure that --reason is present; whether its text is empty is tested
  // here.
  if (verb.change == host::StateChange::kReopen && a.note.empty())
    return Fail(kExitUsage, "reopen needs --reason TEXT: why the batch is reopened");
  // A note is optional; given, it is checked as a reason is.
  if ((verb.change == host::StateChange::kReopen || a.note_given) &&
      !CheckRegisterText(verb.change == host::StateChange::kApprove ? "--note" : "--reason",
                         a.note, host::EJE::MENSAJE.capacity(), why))
    return Fail(kExitUsage, why);
  // The two options go together or not at all. The flag without a reason compares true with false
  // and is refused, a reason without the flag false with true; both or neither compare equal and
  // pass.
  if (verb.change == host::StateChange::kClose && a.accept_changed_inputs != !a.note.empty())
    return Fail(kExitUsage, "--accept-changed-inputs needs --reason TEXT, and --reason is for "
                            "--accept-changed-inputs: why the batch is closed as approved");
  int code = kExitOk;
  std::unique_ptr<host::Connection> db = OpenExisting(a.db, code);
  if (!db) return code;
  if (!CheckWritable(*db, kWritten, code, "nothing was changed")) return code;
  // Built while `db` still holds the connection, since CheckInputs may move it away; the messages
  // below use it to the end.
  const std::string batch_name =
      fmt::format("batch {} of {} on {}", a.period.envio, PeriodName(a.period),
                  db->Describe());
  std::unique_ptr<host::Session> session;
  InputsCheck inputs;
  std::string note = a.note;
  if (verb.change == host::StateChange::kClose) {
    // False here is a failure such as an unreadable register. A refusal comes back as true and
    // travels on in inputs.refusal.
    if (!CheckInputs(db, session, a, inputs, code)) return code;
    note = inputs.note;
  }
  // After a recomputation `db` is null and the session owns the connection, so what follows goes
  // through `conn`; dereferencing `db` from here on would be undefined for such a close.
  host::Connection& conn = session ? session->db() : *db;
  // What the approver saw: the fingerprint they name, or else the run
  // whose records were in place when the command started (read before it
  // waits for the batch's lock, which a run --replace may hold).
  host::Reviewed reviewed;
  reviewed.fingerprint = a.fingerprint;
  // Needed only without --fingerprint: a fingerprint already names the records reviewed, whichever
  // run wrote them.
  if (verb.change == host::StateChange::kApprove && a.fingerprint.empty()) {
    host::RunEntry writer;
    bool found = false;
    ErrorState err;
    if (!host::LastWriterOf(conn, StoredBatchKey(a.period), writer, found, err))
      return Fail(kExitFailure, fmt::format("cannot read the register of {}: {}", batch_name,
                                            ErrorText(err)));
    // 0 stands for "no run in the register wrote this batch", as it does for r.writer in the
    // report below. If run 41 is read here and run 42 replaces the batch while the approval waits,
    // the two ids differ and the approval is refused.
    reviewed.writer = found ? writer.id : 0;
  }
  // The one call that changes the state. For close it also receives the refusal found above, empty
  // when there is none; for approve, what was reviewed. The other verbs leave those at their
  // defaults.
  const host::StateChangeResult r = host::ChangeBatchState(
      conn, StoredBatchKey(a.period), verb.change, note, inputs.refusal, reviewed);
  switch (r.kind) {
    case host::StateChangeResult::Kind::kFailed:
      // A failure may come from a transaction that was lost, which has its own report; only
      // otherwise may the message below say that nothing was changed.
      if (const host::TransactionLoss* loss = conn.transaction_loss())
        return FailLost(*loss, std::string(verb.name) + " of " + batch_name);
      return Fail(kExitFailure, fmt::format("cannot {} {}: {}; nothing was changed",
                                            verb.name, batch_name, r.message));
    case host::StateChangeResult::Kind::kRefused:
      return Fail(kExitTransition,
                  fmt::format("cannot {} {}: {}{}", verb.name, batch_name,
                              r.message, Registered(r.entry)));
    case host::StateChangeResult::Kind::kDone:
      break;
  }
  // The batch as it stood before the change. That is why a reopen can print the state it left,
  // approved or closed, from s.state.
  const host::BatchStatus& s = r.before;
  std::printf("%s %s: %s record%s, total value %s\n", verb.done,
              TerminalSafe(batch_name).c_str(), host::GroupedCount(s.records).c_str(),
              s.records == 1 ? "" : "s", host::GroupedNumber(s.value).c_str());
  // "was written" and "was approved" can be fixed texts because approve and close each start from
  // a single state; reopen starts from two, so it prints the one it found.
  switch (verb.change) {
    case host::StateChange::kApprove:
      std::printf("State: approved (was written); zorve close makes it final\n");
      break;
    case host::StateChange::kClose:
      std::printf("State: closed (was approved): final, handed to payment\n");
      if (!inputs.said.empty()) std::printf("Note: %s\n", TerminalSafe(inputs.said).c_str());
      break;
    case host::StateChange::kReopen:
      std::printf("State: written (was %s); reason: %s\n",
                  std::string(host::StateName(s.state)).c_str(),
                  TerminalSafe(a.note).c_str());
      break;
  }
  if (verb.change == host::StateChange::kApprove)
    std::printf("Fingerprint %s of the records written by %s\n", r.fingerprint.c_str(),
                r.writer > 0 ? fmt::format("run {}", r.writer).c_str()
                             : "no run of the register");
  std::printf("By %s; registered as entry %lld\n",
              TerminalSafe(r.entry.identity).c_str(),
              static_cast<long long>(r.entry.id));
  if (verb.change == host::StateChange::kClose) {
    // The register's head, to keep outside the database (zorve verify).
    host::ChainLink head;
    ErrorState err;
    // By now the close is done, so a head that cannot be read, or a chain with no links yet, only
    // leaves this line out and does not turn the exit code into a failure.
    if (host::ReadChainHead(conn, head, err) && head.number > 0)
      std::printf("Register chain head: link %lld %s\n",
                  static_cast<long long>(head.number), head.seal.c_str());
  }
  if (std::fflush(stdout) != 0) return Fail(kExitFailure, "cannot write the report");
  return kExitOk;
}

// Registers one verb: the database and the period are common to the three, the other options
// depend on verb.change. `verb` must outlive the parse, because the callback keeps its address; a
// row of kVerbs does, a temporary would not.
void AddChangeCommand(CLI::App& app, int& exit_code, const Verb& verb,
                      const char* summary, const std::string& footer) {
  CLI::App* cmd = app.add_subcommand(verb.name, summary);
  auto args = std::make_shared<ChangeArgs>();
  AddDatabaseArgument(*cmd, args->db, host::OpenMode::kExisting);
  AddPeriodOptions(*cmd, args->period);
  if (verb.change == host::StateChange::kApprove) {
    // A function instead of a plain binding, so that note_given is set along with the text; the
    // text alone could not tell an empty --note from a missing one.
    cmd->add_option_function<std::string>(
        "--note",
        [args](const std::string& note) {
          args->note = note;
          args->note_given = true;
        },
        "a note kept with the approval in the register");
    cmd->add_option("--fingerprint", args->fingerprint,
                    "the fingerprint of the records reviewed (zorve report, zorve "
                    "novelties): refused when the batch's is another");
  } else if (verb.change == host::StateChange::kReopen) {
    cmd->add_option("--reason", args->note,
                    "why the batch is reopened (required; kept in the register)")
        ->required();
  } else {
    cmd->add_flag("--accept-changed-inputs", args->accept_changed_inputs,
                  "close all the same when the inputs changed since the batch was run in a "
                  "way that changes it (with --reason)");
    // Not marked as required, unlike the reason of reopen: a normal close has none. Change checks
    // that it comes together with --accept-changed-inputs.
    cmd->add_option_function<std::string>(
        "--reason",
        [args](const std::string& reason) {
          args->note = reason;
          args->note_given = true;
        },
        "why the batch is closed as approved although its inputs changed (kept in the "
        "register)");
  }
  cmd->footer(footer);
  const Verb* v = &verb;
  cmd->callback([args, v, &exit_code] { exit_code = Change(*v, *args); });
}

// Put into the footers of the three verbs through the {} in their format strings. Those strings go
// through fmt::format, so a literal brace added to one of them has to be doubled.
constexpr char kRoleText[] =
    "On PostgreSQL, when the role zorve_approver exists, the session's user\n"
    "(session_user, the role the server authenticated) must be a member of\n"
    "it; with zorve roles applied the server checks each change too, and what\n"
    "it refuses is refused here (exit 10).\n\n";

// An empty `state` means that --four-eyes was not given, and the policy is only shown. "on" or
// "off" sets it and adds a register entry.
int FourEyes(const std::string& target, const std::string& state) {
  int code = kExitOk;
  std::unique_ptr<host::Connection> db = OpenExisting(target, code);
  if (!db) return code;
  const std::string name = db->Describe();
  // Comes before the check for write rights, so a user who may only read the database can still
  // see the policy.
  if (state.empty()) {
    bool allowed = false;
    ErrorState err;
    if (!host::ReadSelfApproval(*db, allowed, err))
      return Fail(kExitFailure, "cannot read the setting of " + name + ": " +
                                    ErrorText(err));
    std::printf("Four eyes: %s, on %s\n",
                allowed ? "off (who ran a batch may approve it)"
                        : "on (who ran a batch may not approve it)",
                name.c_str());
    return kExitOk;
  }
  if (!CheckWritable(*db, kWritten, code, "nothing was changed")) return code;
  // Any text but "on" would switch the rule off; the option's IsMember check is what limits it to
  // the two words.
  const host::StateChangeResult r = host::SetFourEyes(*db, state == "on");
  switch (r.kind) {
    case host::StateChangeResult::Kind::kFailed:
      // As in Change, a lost transaction is told apart first, because the message after it states
      // that nothing was changed.
      if (const host::TransactionLoss* loss = db->transaction_loss())
        return FailLost(*loss, "the change of setting on " + name);
      return Fail(kExitFailure, "cannot change the setting of " + name + ": " +
                                    r.message + "; nothing was changed");
    case host::StateChangeResult::Kind::kRefused:
      return Fail(kExitTransition, "cannot change the setting of " + name + ": " +
                                       r.message + Registered(r.entry));
    case host::StateChangeResult::Kind::kDone:
      break;
  }
  // The new setting is taken from the message of the entry just registered, so the line shows what
  // the register holds and not merely what was typed.
  std::printf("Four eyes: %s, on %s; registered as entry %lld\n",
              r.entry.message.c_str(), name.c_str(), static_cast<long long>(r.entry.id));
  return kExitOk;
}

}  // namespace

// Adds the three verbs from kVerbs and then policy, which has its own function because it concerns
// the whole database and takes no period.
void AddLifecycleCommands(CLI::App& app, int& exit_code) {
  AddChangeCommand(
      app, exit_code, kVerbs[0], "Approve a written batch (a second person's check)",
      fmt::format(
          "Marks a written batch approved, in one transaction that also adds\n"
          "the approval to the register of runs (who, when, the note) and keeps\n"
          "the batch's records and total value. An approved batch refuses run\n"
          "(with --replace or not) and reverse until it is reopened.\n"
          "Four eyes: the person who ran the batch (the register's last run that\n"
          "kept it) may not approve it, unless the policy allows it (zorve policy,\n"
          "on PostgreSQL changed by the schema's owner only).\n"
          "A person is the database's identity: on PostgreSQL session_user; on\n"
          "SQLite, whose file cannot prove who anyone is, the operating-system\n"
          "user.\n"
          "Approve what was reviewed: zorve report and zorve novelties print the\n"
          "batch's fingerprint (the first 12 digits of its records' digest) and the\n"
          "run that wrote it; --fingerprint F refuses the approval when the batch's\n"
          "fingerprint is not F. Without it, the approval is refused when another\n"
          "run wrote the batch after the command started (a run --replace that\n"
          "held the batch while the approval waited for it), naming that run.\n{}"
          "Exit codes: 0 approved, 10 refused (the batch is not written: none,\n"
          "approved or closed; the approver ran it; not the fingerprint given or\n"
          "written again meanwhile; the role), registered too, 2 bad usage, 3 the\n"
          "database cannot be opened or written, 1 other failure.\n",
          kRoleText));
  AddChangeCommand(
      app, exit_code, kVerbs[1], "Close an approved batch: final, handed to payment",
      fmt::format(
          "Marks an approved batch closed, in one transaction that also adds the\n"
          "closing to the register of runs. The batch must still hold the records\n"
          "it had when approved (their count, total value and digest, read once):\n"
          "one changed since (by another writer) is refused, naming what changed.\n"
          "The inputs must still give the batch: when their digest differs from\n"
          "the one the run that wrote the batch kept, the period is computed again\n"
          "as a dry run (registered), and a batch it would change is refused,\n"
          "naming the employees and the value (zorve reopen and run --replace\n"
          "compute it anew); --accept-changed-inputs --reason TEXT closes it all\n"
          "the same, the reason and the difference kept in the register (the\n"
          "difference is then a correction for a later period: zorve correct).\n"
          "Prints the register's chain head (its last link and seal) to keep\n"
          "outside the database (zorve verify).\n{}"
          "Exit codes: 0 closed, 10 refused (not approved, already closed, changed\n"
          "since its approval, its inputs changed it; the role), registered too,\n"
          "2 bad usage, 3 the database cannot be opened or written, 1 other\n"
          "failure.\n",
          kRoleText));
  AddChangeCommand(
      app, exit_code, kVerbs[2], "Take an approved or closed batch back to written",
      fmt::format(
          "Makes an approved or closed batch written again, in one transaction\n"
          "that also adds the reopening and its reason (--reason, required) to the\n"
          "register of runs. A written batch may then be replaced (run\n"
          "--replace) or withdrawn (reverse), and approved again.\n{}"
          "Exit codes: 0 reopened, 10 refused (the batch is neither approved nor\n"
          "closed; the role), registered too, 2 bad usage (no --reason), 3 the\n"
          "database cannot be opened or written, 1 other failure.\n",
          kRoleText));

  CLI::App* cmd = app.add_subcommand(
      "policy", "Show or set the batch lifecycle's policy (four eyes)");
  // Two shared strings take the place of an argument struct here. As with the other verbs, the
  // callback's copies keep them alive until the command line is parsed, and `state` stays empty
  // when the option is not given.
  auto target = std::make_shared<std::string>();
  auto state = std::make_shared<std::string>();
  AddDatabaseArgument(*cmd, *target, host::OpenMode::kExisting);
  cmd->add_option("--four-eyes", *state,
                  "on: who ran a batch may not approve it (the default); off: "
                  "they may")
      ->check(CLI::IsMember({"on", "off"}));
  cmd->footer(fmt::format(
      "Without an option, shows the policy; --four-eyes sets it. It is kept in\n"
      "the database (table AJUSTE) and shown by zorve runs; setting it is one\n"
      "transaction and one entry in the register of runs.\n"
      "On PostgreSQL only the owner of the schema's tables (or a superuser)\n"
      "sets it: the people four eyes control do not switch it off; with zorve\n"
      "roles applied the server refuses anyone else's change of AJUSTE too.\n\n"
      "Exit codes: 0 shown or set, 10 refused (not the schema's owner), 2 bad\n"
      "usage, 3 the database cannot be opened or written, 1 other failure.\n"));
  cmd->callback([target, state, &exit_code] { exit_code = FourEyes(*target, *state); });
}

}  // namespace zorve::cli
