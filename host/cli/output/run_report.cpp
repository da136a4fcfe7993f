/*
 * Turns a finished run into output, as text for a person or as JSON for a program, and derives the
 * names, exit code and notes that go with it. PrintRunText and PrintRunJson are the two entry
 * points for a whole report; both take their notes from RunNotes, so the explanations agree. The
 * text form shortens the log through GroupLog and GroupText, while the JSON form gives the log
 * line by line. Nothing here changes the run or the database: the functions only read the
 * RunContext and RunReport handed to them.
 */
#include "host/cli/output/run_report.h"

#include <algorithm>
#include <cstdio>
#include <map>
#include <set>

#include <fmt/core.h>
#include <nlohmann/json.hpp>

#include "host/cli/exit_codes.h"
#include "host/cli/output/terminal_text.h"
#include "host/cli/output/text_table.h"
#include "host/report/number_grouping.h"

namespace zorve::cli {

namespace {

using host::RunOutcome;
using host::RunReport;

// Compared with whole log lines in RunNotes, so the leading space is part of the match.
constexpr char kNobodySelected[] = " TABLA QOGR SIN REGISTROS";

// Figures for a person read grouped by thousands (number_grouping.h).
std::string Number(double v) { return host::GroupedNumber(v); }
std::string Count(std::int64_t n) { return host::GroupedCount(n); }

// Only exactly 1 takes the singular: "1 record", but "0 records" and "2 records".
std::string Plural(std::int64_t n, const char* one, const char* many) {
  return Count(n) + " " + (n == 1 ? one : many);
}

// "(not kept)" appears only for a dry run that completed. The counts in the heading are of the raw
// lines, so they can exceed the number of grouped lines printed below it.
void PrintLog(const RunContext& c, const RunReport& r) {
  std::printf("Log lines written by this run%s: %s (%s, %s)\n",
              c.dry_run && r.outcome == RunOutcome::kCompleted ? " (not kept)" : "",
              Count(static_cast<std::int64_t>(r.log.size())).c_str(),
              Plural(r.problem_lines, "problem line", "problem lines").c_str(),
              Plural(r.trace_lines, "trace line", "trace lines").c_str());
  for (const LogGroup& g : GroupLog(r.log, r.log_employees))
    std::printf("  %s\n", TerminalSafe(GroupText(g)).c_str());
}

std::string Signed(double v) { return (v > 0 ? "+" : "") + Number(v); }

// Prints the row table, or one line when no row differs, and then the totals, which appear in both
// cases.
void PrintDifference(const host::BatchDifference& d) {
  std::printf("Difference from the batch in place (per employee and concept):\n");
  if (d.rows.empty()) {
    std::printf("  none: the run computes the batch in place\n");
  } else {
    TextTable table({false, false, false, true, true, true, true});
    table.Add({"Employee", "Concept", "Change", "Records before", "Records after",
               "Value before", "Value after"});
    for (const host::ChangeRow& row : d.rows) {
      const bool added = row.change == host::Change::kAdded;
      const bool removed = row.change == host::Change::kRemoved;
      // The side that doesn't exist is left blank: an added pair has no "before" and a removed
      // pair no "after". A zero there would read as a record worth nothing.
      table.Add({TerminalSafe(row.employee), TerminalSafe(row.concept_code),
                 added ? "added" : removed ? "removed" : "changed",
                 added ? "" : Count(row.before.records),
                 removed ? "" : Count(row.after.records),
                 added ? "" : Number(row.before.value),
                 removed ? "" : Number(row.after.value)});
    }
    for (std::size_t i = 0; i < table.rows(); ++i)
      std::printf("  %s\n", table.Line(i).c_str());
  }
  std::printf("  Added: %s, value %s\n",
              Plural(d.added.records, "record", "records").c_str(),
              Number(d.added.value).c_str());
  std::printf("  Removed: %s, value %s\n",
              Plural(d.removed.records, "record", "records").c_str(),
              Number(d.removed.value).c_str());
  // Records and value are net changes over the changed pairs: 3 records before and 5 after print
  // as "+2".
  std::printf("  Changed: %s, records %s, value %s\n",
              Plural(d.changed, "employee and concept", "employees and concepts").c_str(),
              Signed(static_cast<double>(d.changed_after.records - d.changed_before.records)).c_str(),
              Signed(d.changed_after.value - d.changed_before.value).c_str());
  std::printf("  Unchanged: %s\n",
              Plural(d.unchanged, "employee and concept", "employees and concepts").c_str());
  std::printf("  Batch in place: %s, value %s; computed: %s, value %s\n",
              Plural(d.total_before.records, "record", "records").c_str(),
              Number(d.total_before.value).c_str(),
              Plural(d.total_after.records, "record", "records").c_str(),
              Number(d.total_after.value).c_str());
}

nlohmann::ordered_json TallyJson(const host::Tally& t) {
  return {{"records", t.records}, {"value", t.value}};
}

// Unlike the table, each row carries both tallies even when the pair was added or removed; the
// "change" field tells which side to read.
nlohmann::ordered_json DifferenceJson(const host::BatchDifference& d) {
  nlohmann::ordered_json rows = nlohmann::ordered_json::array();
  for (const host::ChangeRow& row : d.rows) {
    const char* change = row.change == host::Change::kAdded     ? "added"
                         : row.change == host::Change::kRemoved ? "removed"
                                                                : "changed";
    rows.push_back({{"employee", row.employee},
                    {"concept", row.concept_code},
                    {"change", change},
                    {"before", TallyJson(row.before)},
                    {"after", TallyJson(row.after)}});
  }
  return {{"rows", std::move(rows)},
          {"added", TallyJson(d.added)},
          {"removed", TallyJson(d.removed)},
          {"changed", {{"pairs", d.changed},
                       {"before", TallyJson(d.changed_before)},
                       {"after", TallyJson(d.changed_after)}}},
          {"unchanged", d.unchanged},
          {"batch_before", TallyJson(d.total_before)},
          {"batch_after", TallyJson(d.total_after)}};
}

std::string Joined(const std::vector<std::string>& items) {
  std::string out;
  for (const std::string& i : items) out += (out.empty() ? "" : ", ") + i;
  return out;
}

}  // namespace

// Works in two passes: the first counts how often each line occurs, the second builds the groups
// in order of first appearance. The maps and sets hold views into `lines` and `employees`, so
// neither vector may change while this runs.
std::vector<LogGroup> GroupLog(const std::vector<std::string>& lines,
                               const std::vector<std::string>& employees) {
  std::map<std::string_view, std::int64_t> counts;
  for (const std::string& l : lines) ++counts[l];
  std::vector<LogGroup> groups;
  std::map<std::string_view, std::size_t> grouped;  // line -> its entry
  std::map<std::string_view, std::set<std::string_view>> named;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const std::string& line = lines[i];
    // `employees` runs parallel to `lines` by index. It may be shorter, in which case the
    // remaining lines simply name nobody.
    const std::string_view employee =
        i < employees.size() ? std::string_view(employees[i]) : std::string_view();
    // A line that occurs no more than kGroupAbove times keeps one entry per occurrence, in its own
    // place in the log. This needs the total count beforehand, hence the earlier pass.
    if (counts[line] <= kGroupAbove) {
      groups.push_back({line, 1, {}, 0});
      if (!employee.empty()) {
        groups.back().employees.emplace_back(employee);
        groups.back().employees_total = 1;
      }
      continue;
    }
    // Stores the index of the entry and not a pointer, because later push_backs can move the
    // vector's elements.
    auto [it, first] = grouped.try_emplace(line, groups.size());
    // Starts at zero because the increment below also counts this first occurrence.
    if (first) groups.push_back({line, 0, {}, 0});
    LogGroup& g = groups[it->second];
    ++g.count;
    // The set lets an employee count once per line however often the line repeats. The total goes
    // on rising after the list of names has reached kNamedEmployees, which is what GroupText needs
    // for its "more" figure.
    if (!employee.empty() && named[line].insert(employee).second) {
      ++g.employees_total;
      if (g.employees.size() < kNamedEmployees) g.employees.emplace_back(employee);
    }
  }
  return groups;
}

// A single line is returned untouched, leading spaces included; a repeated one loses them so that
// it reads on after the count. A line seen 12 times for five employees, three of them held by
// name, ends as "12 × text — A, B, C, … and 2 more".
std::string GroupText(const LogGroup& g) {
  if (g.count <= 1) return g.line;
  std::string_view text = g.line;
  while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
  std::string out = fmt::format("{} \u00d7 {}", g.count, text);
  if (g.employees.empty()) return out;
  out += " \u2014 " + Joined(g.employees);
  const std::int64_t more =
      g.employees_total - static_cast<std::int64_t>(g.employees.size());
  if (more > 0) out += fmt::format(", \u2026 and {} more", more);
  return out;
}

std::string ValueText(double v) { return fmt::format("{}", v); }

// The last line adds up the columns. Its Employees figure is therefore the sum of the concepts'
// counts, and someone counted under two concepts is in it twice.
void PrintConceptTable(const std::vector<host::ConceptTotals>& concepts) {
  TextTable table({false, false, true, true, true});
  table.Add({"Concept", "Description", "Employees", "Records", "Total value"});
  host::ConceptTotals total;
  for (const host::ConceptTotals& c : concepts) {
    table.Add({TerminalSafe(c.concept_code), TerminalSafe(c.description),
               Count(c.employees), Count(c.records),
               Number(c.value)});
    total.employees += c.employees;
    total.records += c.records;
    total.value += c.value;
  }
  table.Add({"Total", "", Count(total.employees), Count(total.records), Number(total.value)});
  for (std::size_t i = 0; i < table.rows(); ++i)
    std::printf("  %s\n", table.Line(i).c_str());
}

// Completed and stopped runs are settled by the outcome alone. A failed one is split further, and
// the order matters: a loss with a signal is an interruption even if `batch_refused` is set, and a
// refusal counts only when there was no loss.
RunEnd RunEndOf(const RunReport& r, bool batch_refused) {
  switch (r.outcome) {
    case RunOutcome::kCompleted:
      return RunEnd::kCompleted;
    case RunOutcome::kEndedAtStop:
      return RunEnd::kEndedAtStop;
    case RunOutcome::kFailed:
      break;
  }
  if (r.loss && r.loss->signal != 0) return RunEnd::kInterrupted;
  if (batch_refused && !r.loss) return RunEnd::kRefused;
  return RunEnd::kFailed;
}

// The names go out as the "outcome" of the JSON document, so programs may depend on their
// spelling. kFailed leaves the switch and shares the final return.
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

// A stop takes precedence over logged errors: a run that ended at a stop gives kExitStopped even
// when it also has problem lines. Otherwise one problem line, one continued stop or one refused
// record is enough for kExitLoggedErrors.
int RunExitCode(const RunReport& r) {
  if (r.outcome == RunOutcome::kEndedAtStop) return kExitStopped;
  if (r.problem_lines > 0 || r.stops_continued > 0 || r.records_refused() > 0)
    return kExitLoggedErrors;
  return kExitOk;
}

// Explains in sentences why a run paid little or nothing. The first three causes exclude each
// other, the most basic first; the notes after them are independent and can appear together.
std::vector<std::string> RunNotes(const RunContext& c, const RunReport& r) {
  std::vector<std::string> notes;
  const bool nobody = std::find(r.log.begin(), r.log.end(), kNobodySelected) !=
                      r.log.end();
  // Checked first because a missing period makes the later selection causes meaningless: nothing
  // was read at all.
  if (!r.period_found) {
    std::string nearest;
    for (const host::BatchKey& k : c.nearest_periods) {
      // The suggestion keeps the batch number the user asked for, since the search was for a
      // period.
      const PeriodArgs p{k.tipo, k.clase, k.ano, k.mes, k.prd, c.period.envio};
      // The options to type differently.
      std::string flags;
      const std::pair<const char*, std::pair<const std::string*, const std::string*>> fields[] = {
          {"--tipo", {&c.period.tipo, &k.tipo}}, {"--clase", {&c.period.clase, &k.clase}},
          {"--ano", {&c.period.ano, &k.ano}},    {"--mes", {&c.period.mes, &k.mes}},
          {"--prd", {&c.period.prd, &k.prd}}};
      for (const auto& [flag, values] : fields) {
        // Only the options that differ are listed. If 11 was asked for as the month and the
        // nearest period differs only in having 10, the hint is "--mes 10".
        if (*values.first == *values.second) continue;
        flags += std::string(flags.empty() ? "" : " ") + flag + " " + *values.second;
      }
      nearest += (nearest.empty() ? "" : "; ") + PeriodName(p) + " (" + flags + ")";
    }
    notes.push_back(fmt::format(
        "The period {} does not exist (CPR has no row for it), so nothing "
        "was read. {}",
        PeriodName(c.period),
        nearest.empty() ? std::string("CPR holds no period at all.")
                        : "Nearest existing: " + nearest + "."));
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
  const host::ProductionFacts& p = r.production;
  // Zero rows mean something only if the production facts were read and there were novelty codes
  // to look for; otherwise the note would blame missing production without grounds.
  if (p.read && !p.codes.empty() && p.rows == 0) {
    notes.push_back(fmt::format(
        "The period holds no production rows (NVDJ) of structure '{}' for "
        "the concepts' novelty codes ({}) between {} and {}, so nobody could "
        "be paid.",
        p.index, Joined(p.codes), p.start, p.end));
  }
  for (const host::ConceptInput& ci : p.concepts) {
    if (ci.percentage_usable) continue;
    const std::string_view value = ci.percentage;
    // An empty string and one made only of spaces both count as blank. Anything else is quoted in
    // the note, so that the user sees the text that could not be used.
    notes.push_back(
        value.find_first_not_of(' ') == std::string_view::npos
            ? fmt::format("Concept {}'s percentage (its variable Dtj:Porc) is "
                          "blank, so the concept pays nothing.",
                          ci.code)
            : fmt::format("Concept {}'s percentage (its variable Dtj:Porc) "
                          "'{}' is not a number, so the concept pays nothing.",
                          ci.code, ci.percentage));
  }
  const std::int64_t refused = r.records_refused();
  // With 40 attempted, 40 refused reads "Every one of the 40 records", and 3 refused reads "3 of
  // the 40 records".
  if (refused > 0) {
    const std::string who =
        refused == r.records_attempted
            ? fmt::format("Every one of the {} records attempted was refused",
                          Count(r.records_attempted))
            : fmt::format("{} of the {} records attempted were refused", Count(refused),
                          Count(r.records_attempted));
    // Records already in the batch explain the refusals by their numbers, so that cause is given
    // in place of the database's. Without them the reader is sent to the log, but only if it has
    // problem lines to show.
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

// Prints from the general to the particular: what was run, what was kept, the figures, the
// difference, the log and the notes. A run that ended at a stop gets the refused statement in
// place of the written totals and the concept table.
void PrintRunText(const RunContext& c, const RunReport& r) {
  std::printf("Generation of %s, batch %s, on %s\n", PeriodName(c.period).c_str(),
              c.period.envio.c_str(), c.database.c_str());
  if (c.dry_run && r.outcome == RunOutcome::kCompleted)
    std::printf("Dry run: nothing was kept (the run's transaction was rolled back)\n");
  // The deletion belongs to the run's transaction, so when the run was not kept the replaced
  // records are still in place, and the line has to say so.
  if (c.replaced > 0) {
    std::printf("Replaced: %s of the batch deleted first%s\n",
                Plural(c.replaced, "record", "records").c_str(),
                r.kept ? "" : " (rolled back with the run: they are still there)");
  }
  if (r.outcome == RunOutcome::kEndedAtStop) {
    std::printf("Ended at a query-failure stop and rolled back: none of the "
                "%s records attempted is kept\n",
                Count(r.records_attempted).c_str());
    std::printf("Refused statement: %s\n", TerminalSafe(r.statement).c_str());
  } else {
    std::printf("Records attempted: %s\n", Count(r.records_attempted).c_str());
    std::printf("Records written: %s\n", Count(r.records_written).c_str());
    std::printf("Records refused: %s\n", Count(r.records_refused()).c_str());
    std::printf("Total value written: %s\n", Number(r.value_written).c_str());
    PrintConceptTable(r.concepts);
  }
  if (c.difference) PrintDifference(*c.difference);
  PrintLog(c, r);
  const std::vector<std::string> notes = RunNotes(c, r);
  if (!notes.empty()) {
    std::printf("Notes:\n");
    // Notes can quote database text, such as a concept's percentage, so they are escaped here; the
    // JSON form takes them as they are.
    for (const std::string& n : notes)
      std::printf("  %s\n", TerminalSafe(n).c_str());
  }
  if (r.run_id > 0) std::printf("Registered as run %lld\n", static_cast<long long>(r.run_id));
}

// Keys are written in the order they are assigned, because ordered_json keeps insertion order.
// Parts that don't apply are null and not left out, so a reader can rely on the same top-level
// keys for each run.
void PrintRunJson(const RunContext& c, const RunReport& r) {
  nlohmann::ordered_json j;
  j["database"] = c.database;
  j["run_id"] = r.run_id;
  const PeriodArgs& p = c.period;
  j["period"] = {{"tipo", p.tipo}, {"clase", p.clase}, {"ano", p.ano},
                 {"mes", p.mes},   {"prd", p.prd},     {"envio", p.envio}};
  // With false passed here the outcome can't be "refused"; a failed run without a signal is named
  // "failed".
  j["outcome"] = RunEndName(RunEndOf(r, false));
  j["dry_run"] = c.dry_run;
  j["kept"] = r.kept;
  j["replaced"] = c.replaced;
  j["records_attempted"] = r.records_attempted;
  j["records_written"] = r.records_written;
  j["records_refused"] = r.records_refused();
  // The two values differ when records were refused: "total_value" covers what was written,
  // "value_attempted" what the run tried to write.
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
  // Given beside "log" as a separate array; GroupLog pairs the two by index.
  j["log_employees"] = r.log_employees;
  j["problem_lines"] = r.problem_lines;
  j["trace_lines"] = r.trace_lines;
  j["stops_continued"] = r.stops_continued;
  if (r.outcome == RunOutcome::kEndedAtStop) {
    j["stop"] = {{"message", r.stop_message}, {"statement", r.statement}};
  } else {
    j["stop"] = nullptr;
  }
  // Both arms must have the same type, so null is spelled out as an ordered_json value.
  j["difference"] = c.difference ? DifferenceJson(*c.difference)
                                  : nlohmann::ordered_json(nullptr);
  j["notes"] = RunNotes(c, r);
  j["warnings"] = r.warnings;
  j["exit_code"] = RunExitCode(r);
  // Indented by two spaces. Bytes that are not valid UTF-8, possible in log lines or descriptions,
  // are replaced; by default they would make dump throw and the report would be lost.
  const std::string text =
      j.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
  std::printf("%s\n", text.c_str());
}

}  // namespace zorve::cli
