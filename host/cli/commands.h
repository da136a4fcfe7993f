// The verbs of the `zorve` command. Each Add*Command registers its verb on
// the application; when the verb is chosen, its work runs once the command
// line is parsed and leaves its exit code (exit_codes.h) in `exit_code`.
#pragma once

#include <CLI/CLI.hpp>
#include <string>
#include <string_view>

#include "host/db/error_text.h"

namespace zorve::cli {

void AddInitCommand(CLI::App& app, int& exit_code);
void AddRunCommand(CLI::App& app, int& exit_code);
// `program` is how the command was invoked, for the command line it prints.
void AddDemoCommand(CLI::App& app, int& exit_code, std::string program);
void AddLogCommand(CLI::App& app, int& exit_code);
void AddRunsCommand(CLI::App& app, int& exit_code);
void AddReverseCommand(CLI::App& app, int& exit_code);
void AddCorrectCommand(CLI::App& app, int& exit_code);
void AddNoveltiesCommand(CLI::App& app, int& exit_code);
void AddImportCommand(CLI::App& app, int& exit_code);
void AddExportCommand(CLI::App& app, int& exit_code);
void AddColumnsCommand(CLI::App& app, int& exit_code);
void AddReportCommand(CLI::App& app, int& exit_code);
void AddExplainCommand(CLI::App& app, int& exit_code);
void AddUpgradeCommand(CLI::App& app, int& exit_code);
void AddRolesCommand(CLI::App& app, int& exit_code);
void AddVerifyCommand(CLI::App& app, int& exit_code);
// approve, close, reopen and policy.
void AddLifecycleCommands(CLI::App& app, int& exit_code);

// Prints "zorve: <message>" as one line on standard error (control
// characters escaped as TerminalSafe does; line breaks in
// the message become blanks) and returns `code`.
int Fail(int code, std::string_view message);

// An error state as one text (host/db/error_text.h).
using host::ErrorText;

// How a database is named in messages before it is open: a SQLite file by
// its path, a PostgreSQL database without its URI (which may hold a
// password). Once open, Connection::Describe() names it.
std::string TargetName(std::string_view target);

}  // namespace zorve::cli
