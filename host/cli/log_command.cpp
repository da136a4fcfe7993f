// zorve log DB [--tail N]: prints the run log, oldest line first.
#include <cstdio>
#include <memory>
#include <optional>
#include <string>

#include "host/cli/commands.h"
#include "host/cli/exit_codes.h"
#include "host/cli/terminal_text.h"
#include "host/cli/verb_database.h"
#include "host/io/cell_value.h"

namespace zorve::cli {

namespace {

struct LogArgs {
  std::string db;
  std::optional<std::int64_t> tail;
};

int Log(const LogArgs& a) {
  if (a.tail && *a.tail < 0) {
    return Fail(kExitUsage, "--tail " + std::to_string(*a.tail) +
                                ": the number of lines cannot be negative");
  }
  int code = kExitOk;
  std::unique_ptr<host::Connection> db = OpenForReading(a.db, code);
  if (!db) return code;
  std::string sql = "SELECT LINEA FROM RRU ORDER BY ID";
  std::vector<host::Value> params;
  if (a.tail) {
    // The last N lines, still printed oldest first.
    sql = "SELECT LINEA FROM (SELECT ID, LINEA FROM RRU ORDER BY ID DESC LIMIT " +
          db->Placeholder(1) + ") AS LAST_LINES ORDER BY ID";
    params.emplace_back(*a.tail);
  }
  ErrorState err;
  std::unique_ptr<host::Statement> stmt = db->Prepare(sql, err);
  if (!stmt || !stmt->Run(params, err)) {
    return Fail(kExitFailure, "cannot read the run log of " + db->Describe() +
                                  ": " + ErrorText(err));
  }
  while (stmt->Step(err)) {
    // A stored escape sequence must not drive the terminal.
    const std::string line = TerminalSafe(host::FormatCell(stmt->Column(0)));
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fputc('\n', stdout);
  }
  if (!err.ok()) {
    return Fail(kExitFailure, "cannot read the run log of " + db->Describe() +
                                  ": " + ErrorText(err));
  }
  if (std::fflush(stdout) != 0) return Fail(kExitFailure, "cannot write the log");
  return kExitOk;
}

}  // namespace

void AddLogCommand(CLI::App& app, int& exit_code) {
  CLI::App* cmd = app.add_subcommand("log", "Print the run log");
  auto args = std::make_shared<LogArgs>();
  AddDatabaseArgument(*cmd, args->db, host::OpenMode::kExisting);
  cmd->add_option("--tail", args->tail, "print only the last N lines");
  cmd->footer(
      "Prints the lines that generations wrote to the run log (RRU), one per\n"
      "line, in the order they were written; control characters in them are\n"
      "shown escaped (\\xHH).\n\n"
      "Exit codes: 0 printed (an empty log prints nothing), 2 bad usage, 3 the\n"
      "database cannot be opened or has no schema, 1 other failure.\n");
  cmd->callback([args, &exit_code] { exit_code = Log(*args); });
}

}  // namespace zorve::cli
