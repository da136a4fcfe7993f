// zorve novelties DB --tipo T --clase C --ano Y --mes M --prd P --envio E
// [--csv]: lists the payroll novelties of one batch of one period.
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include <fmt/core.h>

#include "contracts/text.h"
#include "host/cli/commands.h"
#include "host/cli/exit_codes.h"
#include "host/cli/terminal_text.h"
#include "host/cli/period_args.h"
#include "host/cli/text_table.h"
#include "host/cli/verb_database.h"
#include "host/io/cell_value.h"
#include "host/io/table_columns.h"
#include "host/io/table_export.h"

namespace zorve::cli {

namespace {

struct NoveltiesArgs {
  std::string db;
  PeriodArgs period;
  bool csv = false;
};

bool Write(std::string_view text) {
  return std::fwrite(text.data(), 1, text.size(), stdout) == text.size();
}

// The batch's records as a table, with a line of totals.
int PrintTable(host::Connection& db, const std::string& where,
               const std::vector<host::Value>& params, const std::string& batch) {
  ErrorState err;
  std::unique_ptr<host::Statement> stmt = db.Prepare(
      "SELECT CONSECUTIVO, EMPLEADO, CONCEPTO, FECHA, CANTIDAD, VALOR FROM NVN "
      "WHERE " + where + " ORDER BY CONSECUTIVO",
      err);
  if (!stmt || !stmt->Run(params, err)) {
    return Fail(kExitFailure, "cannot read the novelties of " + db.Describe() +
                                  ": " + ErrorText(err));
  }
  TextTable table({true, false, false, false, true, true});
  table.Add({"No.", "Employee", "Concept", "Date", "Quantity", "Value"});
  double total = 0;
  while (stmt->Step(err)) {
    std::vector<std::string> row;
    for (int i = 0; i < 6; ++i)
      row.push_back(TerminalSafe(host::FormatCell(stmt->Column(i))));
    const host::Value value = stmt->Column(5);
    if (const auto* d = std::get_if<double>(&value)) total += *d;
    if (const auto* w = std::get_if<std::int64_t>(&value)) total += static_cast<double>(*w);
    table.Add(std::move(row));
  }
  if (!err.ok()) {
    return Fail(kExitFailure, "cannot read the novelties of " + db.Describe() +
                                  ": " + ErrorText(err));
  }
  const std::size_t records = table.rows() - 1;  // the first row is the heads
  if (records == 0) {
    std::printf("No novelties for %s in %s\n", batch.c_str(), db.Describe().c_str());
    return kExitOk;
  }
  std::string out;
  for (std::size_t i = 0; i < table.rows(); ++i) {
    out += table.Line(i);
    out += '\n';
    if (out.size() > (1 << 16)) {
      if (!Write(out)) return Fail(kExitFailure, "cannot write the novelties");
      out.clear();
    }
  }
  out += fmt::format("{} records for {}, total value {}\n", records, batch,
                     host::FormatCell(host::Value{total}));
  if (!Write(out) || std::fflush(stdout) != 0)
    return Fail(kExitFailure, "cannot write the novelties");
  return kExitOk;
}

int Novelties(const NoveltiesArgs& a) {
  std::string why;
  if (!CheckPeriod(a.period, why)) return Fail(kExitUsage, why);
  int code = kExitOk;
  std::unique_ptr<host::Connection> db = OpenForReading(a.db, code);
  if (!db) return code;

  // Key texts are stored without trailing blanks.
  const PeriodArgs& p = a.period;
  auto key = [](const std::string& v) { return host::Value{std::string(RTrim(v))}; };
  const std::vector<host::Value> params = {key(p.tipo), key(p.clase), key(p.ano),
                                           key(p.mes),  key(p.prd),   key(p.envio)};
  std::string where;
  static constexpr const char* kColumns[] = {"TIPO_NOM", "CLASE_NOM", "ANO",
                                             "MES",      "PRD",       "ENVIO"};
  for (int i = 0; i < 6; ++i) {
    if (i) where += " AND ";
    where += std::string(kColumns[i]) + " = " + db->Placeholder(i + 1);
  }
  const std::string batch = PeriodName(p) + ", batch " + p.envio;
  if (!a.csv) return PrintTable(*db, where, params, batch);

  std::int64_t rows = 0;
  ErrorState err;
  if (!host::ExportCsv(*db, *host::FindTable("NVN"), {where, params}, Write, rows, err)) {
    if (!err.ok()) {
      return Fail(kExitFailure, "cannot read the novelties of " + db->Describe() +
                                    ": " + ErrorText(err));
    }
    return Fail(kExitFailure, "cannot write the novelties");
  }
  if (std::fflush(stdout) != 0) return Fail(kExitFailure, "cannot write the novelties");
  return kExitOk;
}

}  // namespace

void AddNoveltiesCommand(CLI::App& app, int& exit_code) {
  CLI::App* cmd = app.add_subcommand(
      "novelties", "List the payroll novelties of one batch of a period");
  auto args = std::make_shared<NoveltiesArgs>();
  AddDatabaseArgument(*cmd, args->db, host::OpenMode::kExisting);
  AddPeriodOptions(*cmd, args->period);
  cmd->add_flag("--csv", args->csv,
                "write CSV (a header row, then every column of each record)");
  cmd->footer(
      "Lists the records (NVN) that a generation wrote for the period and\n"
      "batch given, in the order they were numbered: a table of number,\n"
      "employee, concept, date, quantity and value with a line of totals, or\n"
      "with --csv every column, as zorve export writes them.\n\n"
      "Exit codes: 0 listed (a batch without records included), 2 bad usage\n"
      "or value, 3 the database cannot be opened or has no schema, 1 other\n"
      "failure.\n");
  cmd->callback([args, &exit_code] { exit_code = Novelties(*args); });
}

}  // namespace zorve::cli
