/*
 * Turns the report of a finished run, together with the command's own context, into text for
 * people or one JSON document, and into an exit code. RunEndOf classifies the outcome first, and a
 * run that failed or was refused should not reach the printers or RunExitCode. Both printers take
 * their explanations from RunNotes, so text and JSON give the same reasons. No state is kept
 * between calls and the database is not read: every figure comes from the arguments. In the text
 * form, log lines, concept texts and the refused statement pass through TerminalSafe, while the
 * JSON carries them as they are.
 */
#include "host/cli/run_report.h"

#include <algorithm>
#include <cstdio>

#include <fmt/core.h>
#include <nlohmann/json.hpp>

#include "host/cli/exit_codes.h"
#include "host/cli/terminal_text.h"
#include "host/cli/text_table.h"

namespace zorve::cli {

namespace {

using host::RunOutcome;
using host::RunReport;

// Compared with whole log lines, leading space included. If the library's wording changes, this
// must change with it, or the note that nobody was selected silently disappears.
constexpr char kNobodySelected[] = " TABLA QOGR SIN REGISTROS";

// The format gives the shortest digits that read back as the same double, so 12.5 prints as "12.5"
// and not with a fixed number of decimals.
std::string Number(double v) { return fmt::format("{}", v); }

// Only 1 takes the singular: 0 gives "0 records" and 1 gives "1 record".
std::string Plural(std::int64_t n, const char* one, const char* many) {
  return fmt::format("{} {}", n, n == 1 ? one : many);
}

void PrintConcepts(const RunReport& r) {
  TextTable table({false, false, true, true, true});
  table.Add({"Concept", "Description", "Employees", "Records", "Total value"});
  // Adds up the counts per concept, so a person with records under two concepts counts once in
  // each.
  std::int64_t employees = 0;
  for (const host::ConceptTotals& c : r.concepts) {
    table.Add({TerminalSafe(c.concept_code), TerminalSafe(c.description),
               std::to_string(c.employees),
               std::to_string(c.records), Number(c.value)});
    employees += c.employees;
  }
  // Records and value come from the report's own totals and are not summed from the rows above.
  table.Add({"Total", "", std::to_string(employees),
             std::to_string(r.records_written), Number(r.value_written)});
  for (std::size_t i = 0; i < table.rows(); ++i)
    std::printf("  %s\n", table.Line(i).c_str());
}

void PrintLog(const RunContext& c, const RunReport& r) {
  // The remark is tied to a completed dry run, because a run ended at a stop keeps its log lines
  // even though its records are rolled back.
  std::printf("Log lines written by this run%s: %zu (%s, %s)\n",
              c.dry_run && r.outcome == RunOutcome::kCompleted ? " (not kept)" : "",
              r.log.size(),
              Plural(r.problem_lines, "problem line", "problem lines").c_str(),
              Plural(r.trace_lines, "trace line", "trace lines").c_str());
  for (const std::string& line : r.log)
    std::printf("  %s\n", TerminalSafe(line).c_str());
}

}  // namespace

RunEnd RunEndOf(const RunReport& r, bool batch_refused) {
  switch (r.outcome) {
    case RunOutcome::kCompleted:
      return RunEnd::kCompleted;
    case RunOutcome::kEndedAtStop:
      return RunEnd::kEndedAtStop;
    case RunOutcome::kFailed:
      break;
  }
  // A loss caused by SIGINT carries signal 2 and counts as interrupted; one caused by the database
  // carries 0 and falls through to kFailed.
  if (r.loss && r.loss->signal != 0) return RunEnd::kInterrupted;
  // A loss outranks the refusal, so the operator hears about the broken transaction first.
  if (batch_refused && !r.loss) return RunEnd::kRefused;
  return RunEnd::kFailed;
}

// These words are the "outcome" value of the JSON document, so scripts that read it depend on
// their spelling.
std::string_view RunEndName(RunEnd end) {
  switch (end) {
    case RunEnd::kCompleted:
      return "completed";
    case RunEnd::kEndedAtStop:
      return "ended_at_stop";
    case RunEnd::kRefused:
      return "refused";
    case RunEnd::kInterrupted:
      return "interrupted";
    case RunEnd::kFailed:
      break;
  }
  return "failed";
}

int RunExitCode(const RunReport& r) {
  // Comes first, so a stopped run gives kExitStopped even if it also logged problem lines.
  if (r.outcome == RunOutcome::kEndedAtStop) return kExitStopped;
  // One of the three is enough: 10 records attempted and 9 written gives kExitLoggedErrors even
  // with no problem line. A failed outcome is not tested and could come out as kExitOk, hence the
  // need to deal with it before calling.
  if (r.problem_lines > 0 || r.stops_continued > 0 || r.records_refused() > 0)
    return kExitLoggedErrors;
  return kExitOk;
}

std::vector<std::string> RunNotes(const RunContext& c, const RunReport& r) {
  std::vector<std::string> notes;
  const bool nobody = std::find(r.log.begin(), r.log.end(), kNobodySelected) !=
                      r.log.end();
  // The causes are tried from the outermost inwards and only the first is told, since a missing
  // period already explains why nobody was selected.
  if (!r.period_found) {
    notes.push_back(fmt::format(
        "The period {} does not exist (CPR has no row for it), so nothing "
        "was read.",
        PeriodName(c.period)));
  } else if (r.master_rows == 0) {
    notes.push_back(
        "There is no bonus master row (MADJ is empty), so nobody was "
        "selected.");
  } else if (nobody) {
    notes.push_back(fmt::format(
        "Nobody was selected: no master row whose concept exists has a "
        "grouping (OGR) that names an employee of payroll type {} and class "
        "{} who is not excluded.",
        c.period.tipo, c.period.clase));
  }
  const std::int64_t refused = r.records_refused();
  if (refused > 0) {
    // With 10 attempted, 10 refused reads "Every one of the 10 records attempted was refused" and
    // 3 refused reads "3 of the 10 records attempted were refused".
    const std::string who =
        refused == r.records_attempted
            ? fmt::format("Every one of the {} records attempted was refused",
                          r.records_attempted)
            : fmt::format("{} of the {} records attempted were refused",
                          refused, r.records_attempted);
    // Records already in the batch explain the refusals by themselves, as the numbers are taken;
    // otherwise the note sends the reader to the log, if it has problem lines.
    if (r.batch_before > 0) {
      notes.push_back(fmt::format(
          "{}: the period already held {} of batch {}, whose numbers the "
          "run's records take.",
          who, Plural(r.batch_before, "record", "records"), c.period.envio));
    } else {
      notes.push_back(who + (r.problem_lines > 0
                                 ? " by the database; the log's Error lines give its reasons."
                                 : " by the database, which gave no reason the log could show."));
    }
  }
  if (r.stops_continued > 0) {
    notes.push_back(fmt::format(
        "The run went on past {}: the refused statements' rows were not read.",
        Plural(r.stops_continued, "query-failure stop", "query-failure stops")));
  }
  return notes;
}

void PrintRunText(const RunContext& c, const RunReport& r) {
  std::printf("Generation of %s, batch %s, on %s\n", PeriodName(c.period).c_str(),
              c.period.envio.c_str(), c.database.c_str());
  if (c.dry_run && r.outcome == RunOutcome::kCompleted)
    std::printf("Dry run: nothing was kept (the run's transaction was rolled back)\n");
  if (c.replaced > 0) {
    // The records count as deleted only if the transaction was kept; after a dry run or a stop
    // they are back in place, and the suffix says so.
    std::printf("Replaced: %s of the batch deleted first%s\n",
                Plural(c.replaced, "record", "records").c_str(),
                r.kept ? "" : " (rolled back with the run: they are still there)");
  }
  // After a stop nothing remains written, so the written totals and the concept table are replaced
  // by the refused statement.
  if (r.outcome == RunOutcome::kEndedAtStop) {
    std::printf("Ended at a query-failure stop and rolled back: none of the "
                "%d records attempted is kept\n",
                static_cast<int>(r.records_attempted));
    std::printf("Refused statement: %s\n", TerminalSafe(r.statement).c_str());
  } else {
    std::printf("Records attempted: %d\n", static_cast<int>(r.records_attempted));
    std::printf("Records written: %lld\n", static_cast<long long>(r.records_written));
    std::printf("Records refused: %lld\n", static_cast<long long>(r.records_refused()));
    std::printf("Total value written: %s\n", Number(r.value_written).c_str());
    PrintConcepts(r);
  }
  PrintLog(c, r);
  const std::vector<std::string> notes = RunNotes(c, r);
  if (!notes.empty()) {
    std::printf("Notes:\n");
    for (const std::string& n : notes) std::printf("  %s\n", n.c_str());
  }
}

void PrintRunJson(const RunContext& c, const RunReport& r) {
  nlohmann::ordered_json j;
  j["database"] = c.database;
  const PeriodArgs& p = c.period;
  j["period"] = {{"tipo", p.tipo}, {"clase", p.clase}, {"ano", p.ano},
                 {"mes", p.mes},   {"prd", p.prd},     {"envio", p.envio}};
  // Passing false loses nothing: the flag matters only for a failed outcome, and the run command
  // returns before printing in that case.
  j["outcome"] = RunEndName(RunEndOf(r, false));
  j["dry_run"] = c.dry_run;
  j["kept"] = r.kept;
  j["replaced"] = c.replaced;
  j["records_attempted"] = r.records_attempted;
  j["records_written"] = r.records_written;
  j["records_refused"] = r.records_refused();
  // The report's total_value is what was attempted and goes out under "value_attempted"; the key
  // "total_value" carries the value written.
  j["total_value"] = r.value_written;
  j["value_attempted"] = r.total_value;
  nlohmann::ordered_json concepts = nlohmann::ordered_json::array();
  for (const host::ConceptTotals& t : r.concepts) {
    concepts.push_back({{"concept", t.concept_code},
                        {"description", t.description},
                        {"employees", t.employees},
                        {"records", t.records},
                        {"total_value", t.value}});
  }
  j["concepts"] = std::move(concepts);
  j["log"] = r.log;
  j["problem_lines"] = r.problem_lines;
  j["trace_lines"] = r.trace_lines;
  j["stops_continued"] = r.stops_continued;
  if (r.outcome == RunOutcome::kEndedAtStop) {
    j["stop"] = {{"message", r.stop_message}, {"statement", r.statement}};
  } else {
    // An explicit null keeps the key present in every document, so a script can test it without
    // checking that it exists.
    j["stop"] = nullptr;
  }
  j["notes"] = RunNotes(c, r);
  j["warnings"] = r.warnings;
  j["exit_code"] = RunExitCode(r);
  // Text that is not valid UTF-8 is replaced with the substitution character; the default handler
  // would throw and no document would be printed.
  const std::string text =
      j.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
  std::printf("%s\n", text.c_str());
}

}  // namespace zorve::cli
