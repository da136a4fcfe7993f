// zorve run DB --tipo T --clase C --ano Y --mes M --prd P --envio E: sets the
// period globals, loads the generation library and runs it on the database.
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <system_error>

#include <fmt/core.h>

#include "host/cli/commands.h"
#include "host/cli/exit_codes.h"
#include "host/data/text_codec.h"
#include "host/db/open.h"
#include "host/db/schema.h"
#include "host/runtime/generation.h"
#include "host/runtime/library_loader.h"
#include "host/runtime/session.h"

namespace zorve::cli {

namespace {

struct RunArgs {
  std::string db;
  std::string tipo, clase, ano, mes, prd, envio;
  std::string on_query_failure = "end";
};

// Converts a value typed at the terminal (UTF-8) to the single-byte text of
// a period global that holds `limit` characters. False, with `why`, for a
// value that does not fit whole: one is never cut into another period.
bool ToGlobalText(std::string_view flag, const std::string& value,
                  std::size_t limit, std::string& out, std::string& why) {
  bool replaced = false;
  out = host::Utf8ToCp1252(value, &replaced);
  if (replaced) {
    why = fmt::format("{} has a character with no single-byte "
                      "(Windows-1252) form",
                      flag);
    return false;
  }
  if (out.size() > limit) {
    why = fmt::format("{} '{}' is longer than {} characters", flag, value,
                      limit);
    return false;
  }
  return true;
}

template <std::size_t N>
bool SetGlobal(Text<N>& global, std::string_view flag, const std::string& value,
               std::string& why) {
  std::string text;
  if (!ToGlobalText(flag, value, Text<N>::kCapacity, text, why)) return false;
  global = text;
  return true;
}

bool SetPeriod(Globals& g, const RunArgs& a, std::string& why) {
  return SetGlobal(g.TIPO_NOM, "--tipo", a.tipo, why) &&
         SetGlobal(g.CLASE_NOM, "--clase", a.clase, why) &&
         SetGlobal(g.ANO, "--ano", a.ano, why) &&
         SetGlobal(g.MES, "--mes", a.mes, why) &&
         SetGlobal(g.PRD, "--prd", a.prd, why) &&
         SetGlobal(g.ENVIO, "--envio", a.envio, why);
}

// Progress on standard error, only when it is a terminal.
void ShowProgress(std::int32_t treg) {
  if (treg == 0) {
    std::fputs("\r\033[K", stderr);
  } else {
    std::fprintf(stderr, "\rworking: %d", static_cast<int>(treg));
  }
  std::fflush(stderr);
}

void PrintLog(const host::RunReport& r) {
  std::printf("Log lines written by this run: %zu\n", r.log.size());
  for (const std::string& line : r.log) std::printf("  %s\n", line.c_str());
}

int Run(const RunArgs& a) {
  Globals period;
  std::string why;
  if (!SetPeriod(period, a, why)) return Fail(kExitUsage, why);

  std::error_code ec;
  if (!host::IsPostgresTarget(a.db) && !std::filesystem::exists(a.db, ec)) {
    return Fail(kExitDatabase,
                a.db + " does not exist (create it with zorve init)");
  }
  ErrorState err;
  std::unique_ptr<host::Connection> db =
      host::OpenDatabase(a.db, host::OpenMode::kExisting, err);
  if (!db) {
    return Fail(kExitDatabase,
                "cannot open " + TargetName(a.db) + ": " + ErrorText(err));
  }
  const std::string name = db->Describe();
  if (!host::HasSchema(*db)) {
    return Fail(kExitDatabase,
                name + " has no zorve schema (create it with zorve init)");
  }

  std::string load_error;
  std::unique_ptr<host::LoadedLibrary> library =
      host::LoadedLibrary::Load(host::DefaultLibraryPath(), load_error);
  if (!library) return Fail(kExitLibrary, load_error);

  host::Session session(std::move(db));
  Globals& g = session.GLO();
  g.TIPO_NOM = period.TIPO_NOM.view();
  g.CLASE_NOM = period.CLASE_NOM.view();
  g.ANO = period.ANO.view();
  g.MES = period.MES.view();
  g.PRD = period.PRD.view();
  g.ENVIO = period.ENVIO.view();

  host::RunOptions options;
  options.on_query_failure = host::StopPolicy::kAskTerminal;
  options.when_not_asked = a.on_query_failure == "continue"
                               ? host::StopPolicy::kContinue
                               : host::StopPolicy::kEnd;
  if (::isatty(STDERR_FILENO) == 1) options.display = ShowProgress;

  const host::RunReport r =
      host::RunGeneration(session, library->entry(), options);
  for (const std::string& w : r.warnings) Fail(0, "warning: " + w);

  if (r.outcome != host::RunOutcome::kFailed) {
    std::printf("Generation of %s/%s %s-%s period %s, batch %s, on %s\n",
                a.tipo.c_str(), a.clase.c_str(), a.ano.c_str(), a.mes.c_str(),
                a.prd.c_str(), a.envio.c_str(), name.c_str());
  }
  switch (r.outcome) {
    case host::RunOutcome::kCompleted:
      std::printf("Records attempted: %d\n", static_cast<int>(r.records_attempted));
      std::printf("Total value: %s\n", fmt::format("{}", r.total_value).c_str());
      PrintLog(r);
      return kExitOk;
    case host::RunOutcome::kEndedAtStop:
      std::printf("Ended at a query-failure stop and rolled back: none of the "
                  "%d records attempted is kept\n",
                  static_cast<int>(r.records_attempted));
      std::printf("Refused statement: %s\n", r.statement.c_str());
      PrintLog(r);
      std::fflush(stdout);
      return Fail(kExitStopped,
                  "the run was ended at a query-failure stop: " + r.stop_message);
    case host::RunOutcome::kFailed:
      break;
  }
  return Fail(kExitFailure, "the run on " + name + " failed: " + r.error);
}

}  // namespace

void AddRunCommand(CLI::App& app, int& exit_code) {
  CLI::App* cmd = app.add_subcommand(
      "run", "Generate the production bonuses of one payroll period");
  auto args = std::make_shared<RunArgs>();
  cmd->add_option("DB", args->db, "SQLite file, or postgresql://... URI")
      ->required();
  cmd->add_option("--tipo", args->tipo, "payroll type (at most 4 characters)")
      ->required();
  cmd->add_option("--clase", args->clase, "payroll class (at most 4 characters)")
      ->required();
  cmd->add_option("--ano", args->ano, "year (at most 4 characters)")->required();
  cmd->add_option("--mes", args->mes, "month (at most 2 characters)")->required();
  cmd->add_option("--prd", args->prd, "period number (at most 2 characters)")
      ->required();
  cmd->add_option("--envio", args->envio,
                  "batch code written into every novelty (at most 2 characters)")
      ->required();
  cmd->add_option("--on-query-failure", args->on_query_failure,
                  "what a query-failure stop does when no operator can be "
                  "asked at a terminal: end (roll the run back, keep its "
                  "log) or continue")
      ->check(CLI::IsMember({"end", "continue"}))
      ->capture_default_str();
  cmd->footer(
      "Runs the generation library on the period in one transaction and\n"
      "prints the records attempted, the total value and the run's log lines.\n"
      "Values are taken as typed (UTF-8) and must fit their fields whole as\n"
      "single-byte (Windows-1252) text. At a query-failure stop the operator\n"
      "is asked to end or continue when standard input and standard error are\n"
      "terminals; otherwise --on-query-failure decides. Ending rolls the run\n"
      "back, keeps its log lines and prints the refused statement.\n"
      "The library is $ZORVE_LIBRARY, else libzorve.so next to the program.\n\n"
      "Exit codes: 0 the run completed (a run that generated nothing\n"
      "included), 2 bad usage or value, 3 the database cannot be opened or\n"
      "has no schema, 4 ended at a query-failure stop, 5 the library could\n"
      "not be loaded, 1 other failure.\n");
  cmd->callback([args, &exit_code] { exit_code = Run(*args); });
}

}  // namespace zorve::cli
