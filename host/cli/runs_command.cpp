// zorve runs DB [--tipo T --clase C --ano Y --mes M --prd P [--envio E]]
// [--json]: lists the register of runs, oldest first.
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <fmt/core.h>
#include <nlohmann/json.hpp>

#include "host/cli/commands.h"
#include "host/cli/exit_codes.h"
#include "host/cli/output/run_report.h"
#include "host/cli/output/terminal_text.h"
#include "host/db/open.h"
#include "host/report/number_grouping.h"
#include "host/cli/output/text_table.h"
#include "host/cli/period_args.h"
#include "host/cli/verb_database.h"
#include "host/runtime/batch/batch_state.h"
#include "host/runtime/register/run_register.h"

namespace zorve::cli {

namespace {

// One parsed command line of the verb. AddRunsCommand binds the options to these fields and Runs
// reads them once they are filled in; json and wide cannot both be true, because the two flags
// exclude each other.
struct RunsArgs {
  std::string db;
  PeriodArgs period;
  bool json = false;
  bool wide = false;
};

// Also serves as the identity of a batch: ReadStates and StateOf compare these texts, so the
// format has to keep telling batches apart. Tipo A, clase B, ano 2026, mes 11, prd 01 and envio 3
// give "A/B 2026-11 01/3". The text is empty only when tipo and envio are both empty.
std::string BatchText(const host::BatchKey& b) {
  if (b.tipo.empty() && b.envio.empty()) return {};
  return fmt::format("{}/{} {}-{} {}/{}", b.tipo, b.clase, b.ano, b.mes, b.prd,
                     b.envio);
}

// "YYYY-MM-DD HH:MM" of a register time.
std::string Minute(const std::string& t) {
  // A shorter text, the empty one included, comes back as it is, which keeps the write to index 10
  // below inside the string. "2026-11-01T08:30:15Z" is cut to 16 characters and its T becomes a
  // space: "2026-11-01 08:30".
  if (t.size() < 16) return t;
  std::string out = t.substr(0, 16);
  out[10] = ' ';
  return out;
}

// What an entry did, in one word or two: a run's outcome (a completed run
// that logged problem lines: "problems (N)"), or the action's.
std::string What(const host::RunEntry& e) {
  // Either outcome counts as success for a setting and for the four changes to a batch below; runs
  // and corrections compare the exact outcome instead.
  const bool done = e.outcome == host::kOutcomeDone ||
                    e.outcome == host::kOutcomeCompleted;
  // A run shows its outcome without the action's name. Completed with 3 problem lines gives
  // "problems (3)"; with none it gives the outcome itself.
  if (e.action == host::kActionRun) {
    if (e.outcome == host::kOutcomeCompleted && e.problems > 0)
      return fmt::format("problems ({})", e.problems);
    return e.outcome;
  }
  // A setting that was changed shows its options in place of the action's name; one that was not
  // falls through to the last lines.
  if (e.action == host::kActionSetting && done) return e.options;
  if (e.action == host::kActionCorrect) {
    // Its options name the batch corrected: "corrects 2026-11-01/01".
    std::string corrects = e.options.substr(0, e.options.find(" --"));
    // Without a " --" in the options, find gives npos and substr keeps the whole text. Options
    // that are empty or begin with " --" leave nothing, so the action's name stands in and the
    // cell is not blank.
    if (corrects.empty()) corrects = e.action;
    if (e.outcome == host::kOutcomeCompleted) return corrects;
    if (e.outcome == host::kOutcomeDryRun) return corrects + " (dry)";
    return e.action + " " + e.outcome;
  }
  if (done) {
    if (e.action == host::kActionReverse) return "reversed";
    if (e.action == host::kActionApprove) return "approved";
    if (e.action == host::kActionClose) return "closed";
    if (e.action == host::kActionReopen) return "reopened";
  }
  // Reached by entries that no branch above has named: a trial, a failure or a refusal, or an
  // action this function does not know, which so still gets a readable cell.
  if (e.outcome == host::kOutcomeDryRun) return e.action + " (dry)";
  return e.action + " " + e.outcome;
}

// The records an entry speaks of: written by a run, withdrawn by a
// reverse, the batch's at a change of state.
std::int64_t RecordsOf(const host::RunEntry& e) {
  // The two counts are kept apart in the register, and the narrow table has one column for both. A
  // reverse that withdrew 40 records shows 40, whatever its written count is.
  return e.action == host::kActionReverse ? e.withdrawn : e.written;
}

// The identity wins over the user name; an entry without one falls back on the user, so the column
// is blank only if both are.
std::string Who(const host::RunEntry& e) {
  return e.identity.empty() ? e.user : e.identity;
}

// Flags, heading and cells must stay in the same order; the flags are true for the two number
// columns, Run and Records. Texts from the register pass through TerminalSafe before they are
// printed, while the id and the count are formatted here from numbers.
void PrintNarrow(const std::vector<host::RunEntry>& runs) {
  TextTable table({true, false, false, false, true, false});
  table.Add({"Run", "Started (UTC)", "Batch", "What", "Records", "By"});
  for (const host::RunEntry& e : runs) {
    table.Add({std::to_string(e.id), TerminalSafe(Minute(e.started)),
               TerminalSafe(BatchText(e.batch)), TerminalSafe(What(e)),
               host::GroupedCount(RecordsOf(e)), TerminalSafe(Who(e))});
  }
  for (std::size_t i = 0; i < table.rows(); ++i)
    std::printf("%s\n", table.Line(i).c_str());
}

// The flags, the headings and the cells are three lists of sixteen in the same order, so a new
// column goes in at the same place in each. The flags are true for Run and for Attempted to
// Withdrawn. The period and the envio have columns of their own here, and the period is blank when
// tipo is. Withdrawn is a count with its value in brackets, or a bare 0.
void PrintWide(const std::vector<host::RunEntry>& runs) {
  TextTable table({true, false, false, false, false, false, true, true, true,
                   true, true, true, false, false, false, false});
  table.Add({"Run", "Started (UTC)", "Action", "Period", "Batch", "Outcome",
             "Attempted", "Written", "Refused", "Problems", "Value", "Withdrawn",
             "Options", "Identity", "By", "Message"});
  for (const host::RunEntry& e : runs) {
    const host::BatchKey& b = e.batch;
    table.Add({std::to_string(e.id), TerminalSafe(e.started), TerminalSafe(e.action),
               TerminalSafe(b.tipo.empty() ? std::string()
                                           : fmt::format("{}/{} {}-{} {}", b.tipo,
                                                         b.clase, b.ano, b.mes, b.prd)),
               TerminalSafe(b.envio), TerminalSafe(e.outcome),
               host::GroupedCount(e.attempted), host::GroupedCount(e.written),
               host::GroupedCount(e.refused), host::GroupedCount(e.problems),
               host::GroupedNumber(e.value),
               e.withdrawn > 0 ? host::GroupedCount(e.withdrawn) + " (" +
                                     host::GroupedNumber(e.value_withdrawn) + ")"
                               : "0",
               TerminalSafe(e.options), TerminalSafe(e.identity),
               TerminalSafe(e.user + "@" + e.host), TerminalSafe(e.message)});
  }
  for (std::size_t i = 0; i < table.rows(); ++i)
    std::printf("%s\n", table.Line(i).c_str());
}

// The state of each batch the entries name, as it is now.
struct BatchLine {
  host::BatchKey key;
  // Holds defaults until ReadBatchStatus fills it in place, so the list can be used only after
  // ReadStates has returned true.
  host::BatchStatus status;
};

// Reads the status of each distinct batch once, in the order in which the entries first name them,
// which is also the order PrintStates lists them in. Ten entries about one batch cost one read. It
// stops at the first read that fails and leaves that batch's line in the list unfilled.
bool ReadStates(host::Connection& db, const std::vector<host::RunEntry>& runs,
                std::vector<BatchLine>& states, ErrorState& err) {
  states.clear();
  for (const host::RunEntry& e : runs) {
    // The same test as in BatchText. Skipping these entries keeps the empty text out of the list,
    // so StateOf finds nothing for an entry without a batch.
    if (e.batch.tipo.empty() && e.batch.envio.empty()) continue;
    const std::string text = BatchText(e.batch);
    bool seen = false;
    // A linear search for each entry: the work grows with the entries times the distinct batches.
    for (const BatchLine& b : states) seen = seen || BatchText(b.key) == text;
    if (seen) continue;
    states.push_back({e.batch, {}});
    if (!host::ReadBatchStatus(db, e.batch, states.back().status, err)) return false;
  }
  return true;
}

// Gives null for a key that ReadStates skipped, and PrintJson relies on that. The pointer leads
// into the caller's vector and holds only while that vector is neither changed nor destroyed.
const host::BatchStatus* StateOf(const std::vector<BatchLine>& states,
                                 const host::BatchKey& key) {
  const std::string text = BatchText(key);
  for (const BatchLine& b : states)
    if (BatchText(b.key) == text) return &b.status;
  return nullptr;
}

// The notes and reasons of the changes of state listed, one line each.
void PrintNotes(const std::vector<host::RunEntry>& runs) {
  bool heading = false;
  for (const host::RunEntry& e : runs) {
    const bool change = e.action == host::kActionApprove ||
                        e.action == host::kActionClose ||
                        e.action == host::kActionReopen;
    // Only a change that took effect and carries a message gets a line. The heading waits for the
    // first of them, so a list without notes prints nothing here.
    if (!change || e.outcome != host::kOutcomeDone || e.message.empty()) continue;
    if (!heading) std::printf("Notes and reasons:\n");
    heading = true;
    // The action needs no TerminalSafe, since by now it equals one of the three constants above;
    // the message is free text and does.
    std::printf("  %lld %s: %s\n", static_cast<long long>(e.id), e.action.c_str(),
                TerminalSafe(e.message).c_str());
  }
}

// The setting is printed even when no batch is listed; the table of batches is then left out
// together with its heading.
void PrintStates(const std::vector<BatchLine>& states, bool self_approval) {
  std::printf("Four eyes: %s\n",
              self_approval ? "off (who ran a batch may approve it)"
                            : "on (who ran a batch may not approve it)");
  if (states.empty()) return;
  std::printf("Batches now:\n");
  TextTable table({false, false, true, false});
  for (const BatchLine& b : states) {
    const host::BatchStatus& s = b.status;
    const std::string changed = host::ChangedNotice(s);
    // The last cell joins two optional parts: entry 12 without a notice gives "(entry 12)", and
    // entry 0 without a notice gives an empty cell.
    table.Add({TerminalSafe(BatchText(b.key)), std::string(host::StateName(s.state)),
               host::GroupedCount(s.records) + (s.records == 1 ? " record" : " records"),
               (s.entry > 0 ? fmt::format("(entry {})", s.entry) : std::string()) +
                   (changed.empty() ? "" : " " + host::GroupNumbersIn(changed))});
  }
  for (std::size_t i = 0; i < table.rows(); ++i)
    std::printf("  %s\n", table.Line(i).c_str());
}

// Values go in as the register holds them, without TerminalSafe or grouped digits, so that scripts
// get them plain. The ordered type keeps the keys in the order written here, and a list without
// entries gives an empty array.
void PrintJson(const std::vector<host::RunEntry>& runs,
               const std::vector<BatchLine>& states) {
  nlohmann::ordered_json all = nlohmann::ordered_json::array();
  for (const host::RunEntry& e : runs) {
    const host::BatchKey& b = e.batch;
    // Null for an entry without a batch: batch_state is then an empty string and
    // batch_changed_since null, so the keys are the same in each object. Two entries of one batch
    // carry the same state, because it is the present one and not that of the entry's time.
    const host::BatchStatus* state = StateOf(states, b);
    all.push_back({{"id", e.id},
                   {"action", e.action},
                   {"started", e.started},
                   {"ended", e.ended},
                   {"period", {{"tipo", b.tipo}, {"clase", b.clase},
                               {"ano", b.ano}, {"mes", b.mes}, {"prd", b.prd},
                               {"envio", b.envio}}},
                   {"outcome", e.outcome},
                   {"records_attempted", e.attempted},
                   {"records_written", e.written},
                   {"records_refused", e.refused},
                   {"total_value", e.value},
                   {"records_withdrawn", e.withdrawn},
                   {"value_withdrawn", e.value_withdrawn},
                   {"options", e.options},
                   {"library", e.library},
                   {"user", e.user},
                   {"host", e.host},
                   {"message", e.message},
                   {"problem_lines", e.problems},
                   {"identity", e.identity},
                   {"process", e.process},
                   {"batch_state", state ? std::string(host::StateName(state->state))
                                         : std::string()},
                   {"batch_changed_since",
                    state && !host::ChangedNotice(*state).empty()
                        ? nlohmann::ordered_json(host::ChangedNotice(*state))
                        : nlohmann::ordered_json(nullptr)}});
  }
  // The replace handler puts the replacement character where bytes are not valid UTF-8; the
  // default one would throw, and a single bad message would cost the whole list. The false leaves
  // text outside ASCII unescaped.
  const std::string text =
      all.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
  std::printf("%s\n", text.c_str());
}

// Reads everything before it prints anything, so a read that fails gives an error and not half a
// list.
int Runs(const RunsArgs& a) {
  std::string why;
  std::optional<host::BatchKey> filter;
  // Three results are told apart: true gives a period to filter by, false with a reason is a usage
  // error, and false without one means that no filter was given and the whole register is listed.
  if (PeriodFilterGiven(a.period, why)) {
    const PeriodArgs& p = a.period;
    filter = host::BatchKey{p.tipo, p.clase, p.ano, p.mes, p.prd, p.envio};
  } else if (!why.empty()) {
    return Fail(kExitUsage, why);
  }
  int code = kExitOk;
  // Where the engine offers a reading transaction, OpenForReading has begun one, and the entries,
  // the states and the setting are all read within it.
  std::unique_ptr<host::Connection> db = OpenForReading(a.db, code);
  if (!db) return code;
  ErrorState err;
  std::vector<host::RunEntry> runs;
  if (!host::ReadRuns(*db, filter, runs, err)) {
    return Fail(kExitFailure, "cannot read the register of runs of " +
                                  db->Describe() + ": " + ErrorText(err));
  }
  std::vector<BatchLine> states;
  bool self_approval = false;
  if (!ReadStates(*db, runs, states, err) ||
      !host::ReadSelfApproval(*db, self_approval, err)) {
    return Fail(kExitFailure, "cannot read the batches' states of " +
                                  db->Describe() + ": " + ErrorText(err));
  }
  if (a.json) {
    PrintJson(runs, states);
  } else {
    // A batch that is not what was approved or closed says so first.
    for (const BatchLine& b : states) {
      // A batch is passed over only when both texts are empty; either one is enough for a notice.
      if (host::ChangedNotice(b.status).empty() && b.status.lote_state.empty()) continue;
      // A notice that starts with "Batch " loses those 6 characters, because the printed line
      // starts with that word already: "Batch is approved" becomes "Batch KEY: is approved". With
      // position 0, rfind looks at the start alone, so the word further on stays.
      const std::string notice = host::StateNotice(b.status, host::TargetShown(a.db));
      std::printf("Batch %s: %s\n", TerminalSafe(BatchText(b.key)).c_str(),
                  host::GroupNumbersIn(notice.substr(notice.rfind("Batch ", 0) == 0 ? 6 : 0))
                      .c_str());
    }
    if (a.wide) {
      PrintWide(runs);
    } else {
      PrintNarrow(runs);
      PrintNotes(runs);
    }
    PrintStates(states, self_approval);
  }
  // Output may still sit in stdio's buffer, so a full disk, for instance, may show only at this
  // flush; without the test the verb would then report success.
  if (std::fflush(stdout) != 0) return Fail(kExitFailure, "cannot write the list");
  return kExitOk;
}

}  // namespace

// Registers the verb without running it: the callback calls Runs when the command line is parsed,
// after this function has returned. The lambda's shared pointer keeps alive the fields the options
// write to, and exit_code, held by reference, must outlive the parsing.
void AddRunsCommand(CLI::App& app, int& exit_code) {
  CLI::App* cmd = app.add_subcommand("runs", "List the register of runs");
  auto args = std::make_shared<RunsArgs>();
  // The mode only picks the help text of DB; the opening itself is read-only.
  AddDatabaseArgument(*cmd, args->db, host::OpenMode::kExisting);
  AddPeriodFilterOptions(*cmd, args->period);
  cmd->add_flag("--json", args->json, "print the list as one JSON document (UTF-8)")
      ->excludes(cmd->add_flag("--wide", args->wide,
                               "every column: counts, value, options, who and "
                               "where (wider than a terminal)"));
  cmd->footer(
      "Lists every entry in the register, oldest first, numbered without gaps:\n"
      "generations (dry runs, refused, failed and ended runs included),\n"
      "withdrawn batches (reverse), changes of a batch's state (approve,\n"
      "close, reopen) and of the four-eyes setting. Each line shows the\n"
      "entry's number, start (UTC), batch, what it did, its records and who\n"
      "(the database's identity: PostgreSQL session_user, SQLite the\n"
      "operating-system user); it fits 80 columns. What a run did is its\n"
      "outcome: completed, problems (N) for a completed run that logged N\n"
      "problem lines, ended_at_stop, failed, dry_run, interrupted, refused,\n"
      "running, or did_not_finish for one that never ended (killed, a power\n"
      "cut) and no longer runs. Then the notes and reasons of the changes of\n"
      "state listed, the four-eyes setting and the state of\n"
      "each batch listed as it is now (written, approved, closed; none when\n"
      "no record of it is left).\n"
      "--wide shows every column (action, attempted, written, refused and\n"
      "problem lines, value, withdrawn, options, identity, user@host and the\n"
      "message: why a run failed or was refused, the note or reason of a\n"
      "change); --json all of that and the end time, library, process and\n"
      "batch_state, the state of the entry's batch now. --tipo, --clase, --ano, --mes and --prd together\n"
      "choose one period; --envio, one batch of it.\n\n"
      "Exit codes: 0 listed (an empty register prints only the heading), 2 bad\n"
      "usage, 3 the database cannot be opened or has no schema, 1 other\n"
      "failure.\n");
  cmd->callback([args, &exit_code] { exit_code = Runs(*args); });
}

}  // namespace zorve::cli
