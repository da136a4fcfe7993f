// zorve log DB [--run N | --last] [--employee E] [--tail N] [--json]:
// prints the run log, oldest line first.
#include <cstdio>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <fmt/core.h>
#include <nlohmann/json.hpp>

#include "contracts/text.h"
#include "host/cli/commands.h"
#include "host/cli/exit_codes.h"
#include "host/cli/output/terminal_text.h"
#include "host/cli/output/text_table.h"
#include "host/cli/verb_database.h"
#include "host/db/value_cast.h"
#include "host/io/cell_value.h"
#include "host/runtime/register/run_register.h"

namespace zorve::cli {

namespace {

// The optional fields tell an option that was not given from one given as 0 or as an empty text.
struct LogArgs {
  std::string db;
  std::optional<std::int64_t> tail;
  std::optional<std::int64_t> run;
  // Log resolves this to a run number and stores it in `run`; from there on both options take the
  // same path.
  bool last = false;
  std::optional<std::string> employee;
  bool json = false;
};

// One row of RRU, in the order ReadLines selects its columns.
struct LogLine {
  std::int64_t id = 0;
  std::int64_t run = 0;  // 0: written outside a run or before the register
  std::string employee;
  std::string line;
};

// A text cell is taken as it is. Any other kind of value goes through FormatCell, so a column that
// does not hold text still gives something to print.
std::string AsText(const host::Value& v) {
  const auto* s = std::get_if<std::string>(&v);
  return s ? *s : host::FormatCell(v);
}

// The lines chosen, oldest first: of one run, of one employee, the last N.
bool ReadLines(host::Connection& db, std::optional<std::int64_t> run,
               const std::optional<std::string>& employee,
               std::optional<std::int64_t> tail, std::vector<LogLine>& out,
               ErrorState& err) {
  // Built once and used by both forms of the query, so that --tail counts within the chosen run
  // and employee and not over the whole log.
  std::string where;
  std::vector<host::Value> params;
  // The value is pushed before its placeholder is made, so the placeholder's number is the value's
  // position counted from 1. With a run and an employee, the run becomes parameter 1 after WHERE
  // and the employee parameter 2 after AND.
  auto add = [&](const char* condition, host::Value v) {
    params.push_back(std::move(v));
    where += (where.empty() ? " WHERE " : " AND ") + std::string(condition) +
             db.Placeholder(static_cast<int>(params.size()));
  };
  // Bound as a double, which holds whole numbers exactly up to 2^53.
  if (run) add("EJECUCION = ", host::Value{static_cast<double>(*run)});
  if (employee) add("EMPLEADO = ", host::Value{*employee});
  std::string sql = "SELECT ID, EJECUCION, EMPLEADO, LINEA FROM RRU" + where +
                    " ORDER BY ID";
  // The limit is pushed after the filters, matching its place at the end of the inner query. With
  // a run given and no employee it is parameter 2.
  if (tail) {
    // The last N lines, still printed oldest first.
    params.emplace_back(*tail);
    // The inner query takes the N highest IDs and the outer one puts them back in order: of IDs 1
    // to 10 with a tail of 3, it picks 10, 9, 8 and returns 8, 9, 10. A tail of 0 returns nothing.
    // The alias is there because PostgreSQL has long required one for a subquery in FROM.
    sql = "SELECT ID, EJECUCION, EMPLEADO, LINEA FROM (SELECT ID, EJECUCION, "
          "EMPLEADO, LINEA FROM RRU" + where + " ORDER BY ID DESC LIMIT " +
          db.Placeholder(static_cast<int>(params.size())) +
          ") AS LAST_LINES ORDER BY ID";
  }
  std::unique_ptr<host::Statement> stmt = db.Prepare(sql, err);
  if (!stmt || !stmt->Run(params, err)) return false;
  out.clear();
  // Step returns false at the end of the rows and on an error alike, so `err` decides the result
  // afterwards. When that is false, `out` may hold part of the lines and must not be used.
  while (stmt->Step(err)) {
    out.push_back({host::IntOf(stmt->Column(0)), host::IntOf(stmt->Column(1)),
                   AsText(stmt->Column(2)), AsText(stmt->Column(3))});
  }
  return err.ok();
}

// An empty list is printed as an empty array, so a reader of the output gets valid JSON in every
// case.
void PrintJson(const std::vector<LogLine>& lines) {
  nlohmann::ordered_json all = nlohmann::ordered_json::array();
  for (const LogLine& l : lines) {
    all.push_back({{"id", l.id}, {"run", l.run}, {"employee", l.employee},
                   {"line", l.line}});
  }
  // The `replace` handler matters: by default dump throws on bytes that are not valid UTF-8, and
  // one such line would lose the whole output. Here they become the replacement character.
  std::printf("%s\n",
              all.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace)
                  .c_str());
}

// Makes the heading for one group of lines. If the register entry cannot be read or is not there,
// the error is dropped and the heading falls back to the bare number, since the lines themselves
// can still be shown.
std::string RunHeading(host::Connection& db, std::int64_t run) {
  if (run == 0) return "Lines written outside a registered run:";
  host::RunEntry e;
  bool found = false;
  ErrorState err;
  if (!host::ReadRun(db, run, e, found, err) || !found)
    return fmt::format("Run {}:", run);
  const host::BatchKey& b = e.batch;
  return fmt::format("Run {} ({}, started {}, {}/{} {}-{} period {}, batch {}): {}", run,
                     e.action, e.started, b.tipo, b.clase, b.ano, b.mes, b.prd,
                     b.envio, e.outcome);
}

// Why run `run` has no line to show, as is true of it: the employee filter
// matched none, or what its outcome keeps.
std::string NoLinesNote(host::Connection& db, std::int64_t run,
                        const std::string& employee) {
  // The filter comes first: the run may well have lines for other employees, so explaining by its
  // outcome would be wrong.
  if (!employee.empty())
    return "no log line of this run was written for employee " + employee;
  host::RunEntry e;
  bool found = false;
  ErrorState err;
  if (!host::ReadRun(db, run, e, found, err) || !found)
    return "no log line is kept for this run";
  // The register holds other actions besides runs, such as approvals, and --run accepts their
  // numbers too.
  if (e.action != host::kActionRun) return "a " + e.action + " writes no log line";
  const std::string& o = e.outcome;
  if (o == host::kOutcomeCompleted) return "the run logged no line: nothing to report";
  if (o == host::kOutcomeDryRun) return "no log line is kept: a dry run keeps none";
  if (o == host::kOutcomeRefused)
    return "no log line: the run was refused before anything ran";
  if (o == host::kOutcomeRunning)
    return "no log line yet: the run is still working, and its lines are "
           "kept when it ends";
  if (o == host::kOutcomeDidNotFinish)
    return "no log line: the run never finished, and its lines went with "
           "its transaction";
  if (o == host::kOutcomeEndedAtStop)
    return "no log line: the run logged none before it was ended at a stop";
  // Reached by the outcomes not named above. The outcome's own word goes into the sentence, so it
  // has to read well after "the run".
  return "no log line is kept: the run " + o +
         " and its transaction, its log lines with it, was rolled back";
}

// The lines of each run under a heading that names the run, each line with
// its employee.
void PrintByRun(host::Connection& db, const std::vector<LogLine>& lines,
                std::optional<std::int64_t> run, const std::string& employee) {
  if (lines.empty() && run) {
    std::printf("%s\n  %s\n", TerminalSafe(RunHeading(db, *run)).c_str(),
                TerminalSafe(NoLinesNote(db, *run, employee)).c_str());
    return;
  }
  if (lines.empty()) {
    std::printf("%s\n", TerminalSafe("No log line was written for employee " + employee +
                                      " (see zorve log without --employee for every line)")
                             .c_str());
    return;
  }
  std::size_t i = 0;
  while (i < lines.size()) {
    const std::int64_t current = lines[i].run;
    std::printf("%s\n", TerminalSafe(RunHeading(db, current)).c_str());
    TextTable table({false, false});
    for (; i < lines.size() && lines[i].run == current; ++i) {
      table.Add({lines[i].employee.empty() ? "-" : TerminalSafe(lines[i].employee),
                 TerminalSafe(lines[i].line)});
    }
    for (std::size_t r = 0; r < table.rows(); ++r)
      std::printf("  %s\n", table.Line(r).c_str());
  }
}

int Log(LogArgs a) {
  if (a.tail && *a.tail < 0) {
    return Fail(kExitUsage, "--tail " + std::to_string(*a.tail) +
                                ": the number of lines cannot be negative");
  }
  if (a.employee) {
    // Codes typed from fixed-width exports carry trailing blanks; the log
    // stores them without.
    a.employee = std::string(RTrim(*a.employee));
  }
  int code = kExitOk;
  std::unique_ptr<host::Connection> db = OpenForReading(a.db, code);
  if (!db) return code;
  ErrorState err;
  if (a.last) {
    std::int64_t last = 0;
    if (!host::LastRunId(*db, host::kActionRun, last, err)) {
      return Fail(kExitFailure, "cannot read the register of runs of " +
                                    db->Describe() + ": " + ErrorText(err));
    }
    if (last == 0) return Fail(kExitUsage, "--last: no run is registered yet");
    a.run = last;
  } else if (a.run) {
    host::RunEntry e;
    bool found = false;
    if (!host::ReadRun(*db, *a.run, e, found, err)) {
      return Fail(kExitFailure, "cannot read the register of runs of " +
                                    db->Describe() + ": " + ErrorText(err));
    }
    if (!found) {
      return Fail(kExitUsage, fmt::format("--run {}: there is no such run in the "
                                          "register (see zorve runs)",
                                          *a.run));
    }
  }
  std::vector<LogLine> lines;
  if (!ReadLines(*db, a.run, a.employee, a.tail, lines, err)) {
    return Fail(kExitFailure, "cannot read the run log of " + db->Describe() +
                                  ": " + ErrorText(err));
  }
  if (a.json) {
    PrintJson(lines);
  } else if (a.run || a.employee) {
    PrintByRun(*db, lines, a.run, a.employee.value_or(""));
  } else if (lines.empty() && !(a.tail && *a.tail == 0)) {
    // (--tail 0 asks for no line, and gets none.)
    std::printf("The run log of %s holds no line yet: no run has logged one.\n",
                TerminalSafe(db->Describe()).c_str());
  } else {
    for (const LogLine& l : lines) {
      // A stored escape sequence must not drive the terminal.
      const std::string line = TerminalSafe(l.line);
      std::fwrite(line.data(), 1, line.size(), stdout);
      std::fputc('\n', stdout);
    }
  }
  if (std::fflush(stdout) != 0) return Fail(kExitFailure, "cannot write the log");
  return kExitOk;
}

}  // namespace

void AddLogCommand(CLI::App& app, int& exit_code) {
  CLI::App* cmd = app.add_subcommand("log", "Print the run log");
  auto args = std::make_shared<LogArgs>();
  AddDatabaseArgument(*cmd, args->db, host::OpenMode::kExisting);
  CLI::Option* run =
      cmd->add_option("--run", args->run, "only the lines of run N (see zorve runs)");
  CLI::Option* last =
      cmd->add_flag("--last", args->last,
                    "only the lines of the last run (not an explanation's dry run)");
  run->excludes(last);
  cmd->add_option("--employee", args->employee,
                  "only the lines written while employee E was processed");
  cmd->add_option("--tail", args->tail, "print only the last N lines");
  cmd->add_flag("--json", args->json,
                "print the lines as one JSON document (UTF-8): id, run, "
                "employee and line of each");
  cmd->footer(
      "Prints the lines that generations wrote to the run log (RRU), one per\n"
      "line, in the order they were written; control characters in them are\n"
      "shown escaped (\\xHH). With --run, --last or\n"
      "--employee the lines are printed under a heading per run, each beside\n"
      "the employee it was written for ('-': none). A line's employee is the\n"
      "one whose record the library last looked up by key; see\n"
      "docs/schema.md for when that names the line's subject. A run that\n"
      "shows no line says why (it logged none, a dry run keeps none, it\n"
      "failed and was rolled back, it never finished...).\n\n"
      "An empty log, or an employee without a line, is said so. --last is\n"
      "the last run asked for as one (zorve explain's dry runs are left out).\n\n"
      "Exit codes: 0 printed (an empty log included), 2 bad usage or a\n"
      "run that is not registered, 3 the database cannot be opened or has no\n"
      "schema, 1 other failure.\n");
  cmd->callback([args, &exit_code] { exit_code = Log(*args); });
}

}  // namespace zorve::cli
