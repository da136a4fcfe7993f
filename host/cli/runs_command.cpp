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
#include "host/cli/period_args.h"
#include "host/cli/run_report.h"
#include "host/cli/terminal_text.h"
#include "host/cli/text_table.h"
#include "host/cli/verb_database.h"
#include "host/runtime/run_register.h"

namespace zorve::cli {

namespace {

struct RunsArgs {
  std::string db;
  PeriodArgs period;
  bool json = false;
};

void PrintText(const std::vector<host::RunEntry>& runs) {
  TextTable table({true, false, false, false, false, false, true, true, true,
                   true, true, false, false});
  table.Add({"Run", "Started (UTC)", "Action", "Period", "Batch", "Outcome",
             "Attempted", "Written", "Refused", "Value", "Withdrawn", "Options",
             "By"});
  for (const host::RunEntry& e : runs) {
    const host::BatchKey& b = e.batch;
    table.Add({std::to_string(e.id), TerminalSafe(e.started), TerminalSafe(e.action),
               TerminalSafe(fmt::format("{}/{} {}-{} {}", b.tipo, b.clase, b.ano,
                                        b.mes, b.prd)),
               TerminalSafe(b.envio), TerminalSafe(e.outcome),
               std::to_string(e.attempted), std::to_string(e.written),
               std::to_string(e.refused), ValueText(e.value),
               e.withdrawn > 0 ? fmt::format("{} ({})", e.withdrawn,
                                             ValueText(e.value_withdrawn))
                               : "0",
               TerminalSafe(e.options), TerminalSafe(e.user + "@" + e.host)});
  }
  for (std::size_t i = 0; i < table.rows(); ++i)
    std::printf("%s\n", table.Line(i).c_str());
}

void PrintJson(const std::vector<host::RunEntry>& runs) {
  nlohmann::ordered_json all = nlohmann::ordered_json::array();
  for (const host::RunEntry& e : runs) {
    const host::BatchKey& b = e.batch;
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
                   {"process", e.process}});
  }
  const std::string text =
      all.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
  std::printf("%s\n", text.c_str());
}

int Runs(const RunsArgs& a) {
  std::string why;
  std::optional<host::BatchKey> filter;
  if (PeriodFilterGiven(a.period, why)) {
    const PeriodArgs& p = a.period;
    filter = host::BatchKey{p.tipo, p.clase, p.ano, p.mes, p.prd, p.envio};
  } else if (!why.empty()) {
    return Fail(kExitUsage, why);
  }
  int code = kExitOk;
  std::unique_ptr<host::Connection> db = OpenForReading(a.db, code);
  if (!db) return code;
  ErrorState err;
  std::vector<host::RunEntry> runs;
  if (!host::ReadRuns(*db, filter, runs, err)) {
    return Fail(kExitFailure, "cannot read the register of runs of " +
                                  db->Describe() + ": " + ErrorText(err));
  }
  if (a.json) {
    PrintJson(runs);
  } else {
    PrintText(runs);
  }
  if (std::fflush(stdout) != 0) return Fail(kExitFailure, "cannot write the list");
  return kExitOk;
}

}  // namespace

void AddRunsCommand(CLI::App& app, int& exit_code) {
  CLI::App* cmd = app.add_subcommand("runs", "List the register of runs");
  auto args = std::make_shared<RunsArgs>();
  AddDatabaseArgument(*cmd, args->db, host::OpenMode::kExisting);
  AddPeriodFilterOptions(*cmd, args->period);
  cmd->add_flag("--json", args->json, "print the list as one JSON document (UTF-8)");
  cmd->footer(
      "Lists every run in the register, oldest first: generations (dry runs,\n"
      "refused, failed and ended runs included) and withdrawn batches. Each\n"
      "shows its start (UTC), action (run or reverse), period and batch,\n"
      "outcome (completed, ended_at_stop, failed, dry_run, interrupted,\n"
      "refused), the records attempted, written and refused, the total value,\n"
      "the records withdrawn (by --replace or a reverse) and their value, the\n"
      "options given and who ran it. --tipo, --clase, --ano, --mes and --prd\n"
      "together choose one period; --envio, one batch of it. --json adds the\n"
      "end time, the library and the message of a failed or ended run.\n\n"
      "Exit codes: 0 listed (an empty register prints only the heading), 2 bad\n"
      "usage, 3 the database cannot be opened or has no schema, 1 other\n"
      "failure.\n");
  cmd->callback([args, &exit_code] { exit_code = Runs(*args); });
}

}  // namespace zorve::cli
