// zorve demo DB [--employees N] [--seed S]: creates a database holding the
// demo plant (host/demo/demo_database.h), ready for a generation.
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include <fmt/core.h>

#include "host/cli/commands.h"
#include "host/cli/exit_codes.h"
#include "host/cli/verb_database.h"
#include "host/db/open.h"
#include "host/db/postgres/postgres_secrets.h"
#include "host/demo/demo_database.h"
#include "host/io/shell_word.h"

namespace zorve::cli {

using host::ShellWord;

namespace {

// Used by the range check, its message and the help of --employees, so the three cannot drift
// apart.
constexpr int kMaxEmployees = 1'000'000;

// The values set here are the defaults of the options, and the help shows them through
// capture_default_str.
struct DemoArgs {
  std::string program;
  std::string db;
  int employees = 40;
  std::uint32_t seed = 1;
};

// Returns the number of rows, or -1 when the query fails or gives no number. The table name is
// pasted into the SQL as it is, so pass only fixed names such as those of kTables.
int CountRows(host::Connection& db, std::string_view table) {
  ErrorState err;
  std::unique_ptr<host::Statement> stmt =
      db.Prepare("SELECT COUNT(*) FROM " + std::string(table), err);
  if (!stmt || !stmt->Run({}, err) || !stmt->Step(err)) return -1;
  const host::Value v = stmt->Column(0);
  // The count is accepted as an integer or as a double, whichever the Value holds; any other kind
  // gives -1.
  if (const auto* n = std::get_if<std::int64_t>(&v)) return static_cast<int>(*n);
  if (const auto* d = std::get_if<double>(&v)) return static_cast<int>(*d);
  return -1;
}

// Builds the demo database, counts what it holds, publishes it and only then prints the summary
// and the command to run next. Every early return comes before the first line of the summary.
int Demo(const DemoArgs& a) {
  // Checked before NewDatabase, so that a bad number creates nothing: 0 and 1000001 are refused, 1
  // and 1000000 pass.
  if (a.employees < 1 || a.employees > kMaxEmployees) {
    return Fail(kExitUsage, fmt::format("--employees {} is out of range: a demo "
                                        "holds from 1 to {} employees",
                                        a.employees, kMaxEmployees));
  }
  int code = kExitOk;
  host::DemoSummary made;
  // The filling is handed over as a named step. It writes its figures into made through the
  // captured reference, which is why made is declared first.
  NewDatabase database(
      a.db, "demo", code,
      {"the demo data", [&](host::Connection& db, ErrorState& err) {
         return host::FillDemoDatabase(db, {a.employees, a.seed}, err, &made);
       }});
  host::Connection* db = database.db();
  if (!db) return code;
  const bool sqlite = !host::IsPostgresTarget(a.db);
  const std::string name = database.name();
  // The order here is the order of the printed list, and rows is filled in the same order, so one
  // index serves both.
  static constexpr std::pair<const char*, const char*> kTables[] = {
      {"CPR", "payroll periods (November and December 2026)"},
      {"CPT", "concepts: PRO simple, PRC composite"},
      {"VARCPT", "concept variables"},
      {"VSV", "settings (structure index L1-ENVASADO)"},
      {"TIM", "amount-table rows: TAB-UNIDADES, TAB-CALIDAD"},
      {"NVDJ", "production novelties: a month of two lines"},
      {"MADJ", "bonus master rows: M01 PRO shift A, M02 PRC shift B"},
      {"OGR", "grouping rows"},
  };
  std::vector<int> rows;
  // Counting comes before Publish and printing after it, so "Created" appears only once Publish
  // has succeeded. A count that fails does not stop the command; its line shows -1.
  for (const auto& [table, what] : kTables) rows.push_back(CountRows(*db, table));
  if (!database.Publish(code)) return code;

  std::printf("Created the demo database in %s (seed %u):\n", name.c_str(), a.seed);
  for (std::size_t i = 0; i < rows.size(); ++i)
    std::printf("  %-7s %7d  %s\n", kTables[i].first, rows[i], kTables[i].second);
  // EMP is not in kTables: its figures come from the summary FillDemoDatabase filled in, which
  // also splits the employees by kind.
  std::printf("  %-7s %7d  employees: %d started on 2026-11-16, %d excluded, "
              "%d of class EMP, %d in both shifts\n",
              "EMP", made.employees, made.mid_period, made.excluded,
              made.other_class, made.both_shifts);
  // The printed command uses this form of the target, not a.db, which may carry a password.
  const std::string target = host::TargetShown(a.db);
  // The program and the target go through ShellWord so that the line can be pasted into a shell
  // even when a path holds blanks. The text format returns lives until printf is done, so c_str()
  // stays valid.
  std::printf(
      "\nGenerate the bonuses of payroll 01/OBR, November 2026, period 01 as "
      "batch 01 with:\n  %s\n",
      fmt::format("{} run {} --tipo {} --clase {} --ano {} --mes {} --prd {} --envio {}",
                  ShellWord(a.program), ShellWord(target), host::DemoPeriod::kTipo,
                  host::DemoPeriod::kClase, host::DemoPeriod::kAno,
                  host::DemoPeriod::kMes, host::DemoPeriod::kPrd,
                  host::DemoPeriod::kEnvio)
          .c_str());
  // Needed only for a PostgreSQL URI that came with a password: the command printed above would
  // not connect by itself with what it shows.
  if (!sqlite && host::TargetHasPassword(a.db)) {
    // The password is never printed: the command leaves it out, and says
    // where zorve finds it instead.
    std::printf(
        "The command leaves out the password of the URI: give it in PGPASSWORD\n"
        "(PGPASSWORD=... %s run ...) or in the password file (~/.pgpass).\n",
        ShellWord(a.program).c_str());
  }
  return kExitOk;
}

}  // namespace

void AddDemoCommand(CLI::App& app, int& exit_code, std::string program) {
  CLI::App* cmd = app.add_subcommand(
      "demo", "Create a demo database, ready for a generation");
  auto args = std::make_shared<DemoArgs>();
  // Kept for the printed command lines, so that they repeat the way the user started zorve.
  args->program = std::move(program);
  AddDatabaseArgument(*cmd, args->db, host::OpenMode::kCreate);
  // The range is only told here; Demo enforces it.
  cmd->add_option("--employees", args->employees,
                  fmt::format("number of employees, 1 to {}", kMaxEmployees))
      ->capture_default_str();
  cmd->add_option("--seed", args->seed,
                  "seed of the production quantities and the names")
      ->capture_default_str();
  cmd->footer(
      "Creates the schema, as zorve init does (in a new SQLite file, or in a\n"
      "PostgreSQL database that holds none of its tables), and fills it with a\n"
      "packaging plant: two production lines with a month of daily units and\n"
      "quality, tiered amount tables, a simple concept (PRO) and a composite\n"
      "one (PRC) with their variables, two bonus master rows (shift A and\n"
      "shift B) and employees E000001, E000002, ... among whom some started\n"
      "mid-period (every 7th), are excluded (every 10th), belong to another\n"
      "payroll class (every 15th) or work both shifts (4, 24, 44, ...).\n"
      "Prints what it made and the zorve run command for the demo period.\n\n"
      "A SQLite file is built under a temporary name in the same folder and\n"
      "named only when complete.\n\n"
      "Exit codes: 0 created, 2 bad usage or value, 3 the database exists or\n"
      "cannot be created, 1 other failure, 130/143/129 interrupted (no file\n"
      "is left behind under the name).\n");
  // The callback shares ownership of args, which the options fill during parsing, after this
  // function has returned.
  cmd->callback([args, &exit_code] { exit_code = Demo(*args); });
}

}  // namespace zorve::cli
