// zorve report DB --tipo T --clase C --ano Y --mes M --prd P --envio E
// --html FILE: the report of one batch as one self-contained HTML page.
#include <fmt/core.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "contracts/text.h"
#include "host/cli/commands.h"
#include "host/cli/exit_codes.h"
#include "host/cli/period_args.h"
#include "host/cli/terminal_text.h"
#include "host/cli/verb_database.h"
#include "host/cli/whole_file.h"
#include "host/report/batch_report.h"
#include "host/report/report_html.h"

namespace zorve::cli {

namespace {

struct ReportArgs {
  std::string db;
  PeriodArgs period;
  std::string html;
};

int Report(const ReportArgs& a) {
  std::string why;
  if (!CheckPeriod(a.period, why)) return Fail(kExitUsage, why);
  int code = kExitOk;
  std::unique_ptr<host::Connection> db = OpenForReading(a.db, code);
  if (!db) return code;

  const PeriodArgs& p = a.period;
  const host::BatchKey key = StoredBatchKey(p);
  host::BatchReport report;
  ErrorState err;
  if (!host::ReadBatchReport(*db, key, report, err)) {
    return Fail(kExitFailure,
                "cannot read the batch from " + db->Describe() + ": " + ErrorText(err));
  }
  const std::string title = PeriodName(p) + ", batch " + p.envio;
  WholeFile file;
  if (!file.Open(a.html, why)) return Fail(kExitFailure, why);
  if (!file.Write(host::ReportHtml(report, title)))
    return Fail(kExitFailure, "cannot write " + a.html + ": " + std::strerror(errno));
  if (!file.Commit(why)) return Fail(kExitFailure, why);
  const std::string notice = host::StateNotice(report.lifecycle.status);
  if (!notice.empty()) std::printf("%s\n", notice.c_str());
  std::printf("Report of %s (%lld records, total value %s) written to %s\n",
              TerminalSafe(title).c_str(), static_cast<long long>(report.records),
              fmt::format("{}", report.total_value).c_str(), TerminalSafe(a.html).c_str());
  return kExitOk;
}

}  // namespace

void AddReportCommand(CLI::App& app, int& exit_code) {
  CLI::App* cmd = app.add_subcommand("report", "Write the report of one batch as an HTML page");
  auto args = std::make_shared<ReportArgs>();
  AddDatabaseArgument(*cmd, args->db, host::OpenMode::kExisting);
  AddPeriodOptions(*cmd, args->period);
  cmd->add_option("--html", args->html, "the HTML file to write (replaced when complete)")
      ->required();
  cmd->footer(
      "Writes one HTML page that any browser shows without a network or a\n"
      "script: the batch's totals per concept and per department, a histogram\n"
      "of the bonus per employee, the value per day of the period, the ten\n"
      "largest records, and the run's problems grouped by message, with charts\n"
      "drawn into the page. It reads well on a phone and prints on A4. Text\n"
      "from the database is shown as text, never as markup.\n\n"
      "Exit codes: 0 written (a batch without records included), 2 bad usage\n"
      "or value, 3 the database cannot be opened or has no schema, 1 other\n"
      "failure (the file is then not written).\n");
  cmd->callback([args, &exit_code] { exit_code = Report(*args); });
}

}  // namespace zorve::cli
