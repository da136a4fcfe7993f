// zorve: generates the production bonuses of one payroll period.
#include <cstdio>
#include <string>

#include "host/cli/commands.h"
#include "host/cli/exit_codes.h"
#include "host/cli/model/command_line.h"
#include "host/cli/output/terminal_text.h"
#include "host/db/interruption.h"
#include "host/db/open.h"

namespace zorve::cli {

int Fail(int code, std::string_view message) {
  // Work that an interruption stopped ends with its own one line (main).
  if (zorve::host::InterruptStoppedWork()) return code;
  std::string line(message);
  for (char& c : line) {
    if (c == '\n' || c == '\r') c = ' ';
  }
  // Messages carry text from the database and the command line.
  std::fprintf(stderr, "zorve: %s\n", TerminalSafe(line).c_str());
  return code;
}

std::string TargetName(std::string_view target) {
  if (host::IsPostgresTarget(target)) return "the PostgreSQL database";
  return std::string(target);
}

}  // namespace zorve::cli

int main(int argc, char** argv) {
  using namespace zorve::cli;
  CLI::App app{
      "zorve: generates the production bonuses of one payroll period into a\n"
      "SQLite file or a PostgreSQL database (postgresql://... URI).",
      "zorve"};
  app.footer(std::string(kExitCodesHelp));
  app.require_subcommand(1);

  int exit_code = kExitOk;
  AddInitCommand(app, exit_code);
  AddRunCommand(app, exit_code);
  AddDemoCommand(app, exit_code, argc > 0 ? argv[0] : "zorve");
  AddLogCommand(app, exit_code);
  AddRunsCommand(app, exit_code);
  AddReverseCommand(app, exit_code);
  AddCorrectCommand(app, exit_code);
  AddLifecycleCommands(app, exit_code);
  AddNoveltiesCommand(app, exit_code);
  AddImportCommand(app, exit_code);
  AddExportCommand(app, exit_code);
  AddColumnsCommand(app, exit_code);
  AddReportCommand(app, exit_code);
  AddExplainCommand(app, exit_code);
  AddUpgradeCommand(app, exit_code);
  AddRolesCommand(app, exit_code);
  AddVerifyCommand(app, exit_code);

  // An interruption rolls the work back instead of ending the process.
  zorve::host::CatchInterrupts();
  const int code = RunCommandLine(app, argc, argv, exit_code);
  if (zorve::host::InterruptStoppedWork()) {
    std::fprintf(stderr, "zorve: interrupted: nothing was kept\n");
    return 128 + zorve::host::InterruptSignal();
  }
  return code;
}
