// zorve report DB --tipo T --clase C --ano Y --mes M --prd P --envio E
// [--html FILE] [--json] [--compare-to previous|none|ANO-MES-PRD[/ENVIO]]:
// the report of one batch as one self-contained HTML page, or as JSON.
#include <fmt/core.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "contracts/text.h"
#include "host/cli/commands.h"
#include "host/cli/exit_codes.h"
#include "host/cli/output/terminal_text.h"
#include "host/cli/period_args.h"
#include "host/cli/verb_database.h"
#include "host/cli/whole_file.h"
#include "host/db/open.h"
#include "host/report/batch_report.h"
#include "host/report/number_grouping.h"
#include "host/report/report_html.h"
#include "host/report/report_json.h"

namespace zorve::cli {

namespace {

// Filled by the option parser through references taken in AddReportCommand; the initial values
// stand for options not given. An empty html means that no page is asked for.
struct ReportArgs {
  std::string db;
  PeriodArgs period;
  std::string html;
  bool json = false;
  bool changed_only = false;
  std::string compare_to = "previous";
};

// Checks everything that needs no database first, so a usage error returns before a connection is
// opened. Then it reads the batch into one BatchReport, from which the page, the JSON and the
// closing text lines are all made, so they show the same figures.
int Report(const ReportArgs& a) {
  std::string why;
  if (!CheckPeriod(a.period, why)) return Fail(kExitUsage, why);
  // At least one output is needed and both may be given: the page is then written first and the
  // JSON printed after it.
  if (a.html.empty() && !a.json) return Fail(kExitUsage, "report needs --html FILE or --json");
  if (a.changed_only && !a.json) return Fail(kExitUsage, "--changed-only needs --json");
  CompareTo compare;
  // Needs the period already checked, since the text is read against it: "2026-10-01" takes its
  // payroll type and class from the batch being reported.
  if (!ParseCompareTo(a.compare_to, a.period, compare, why)) return Fail(kExitUsage, why);
  int code = kExitOk;
  std::unique_ptr<host::Connection> db = OpenForReading(a.db, code);
  if (!db) return code;

  const PeriodArgs& p = a.period;
  const host::BatchKey key = StoredBatchKey(p);
  host::BatchReport report;
  ErrorState err;
  host::ReportOptions options;
  // With "none" compare is false; with "previous" it stays true and compare_to is empty, which
  // leaves the choice of the batch to ReadBatchReport.
  options.compare = compare.compare;
  options.compare_to = compare.period;
  // The page lists only the first employees of each list: they are all
  // kept for the JSON only.
  if (!a.json) options.listed = host::kPageListed;
  options.changes = a.changed_only;
  if (!host::ReadBatchReport(*db, key, options, report, err)) {
    return Fail(kExitFailure,
                "cannot read the batch from " + db->Describe() + ": " + ErrorText(err));
  }
  // Set after the read and before its first use: the page, the JSON and the state notice below all
  // work from this report.
  report.target = host::TargetShown(a.db);
  // For example "01/OBR 2026-11 period 01, batch 01": PeriodName leaves the batch code out, so it
  // is added here.
  const std::string title = PeriodName(p) + ", batch " + p.envio;
  if (!a.html.empty()) {
    WholeFile file;
    if (!file.Open(a.html, why)) return Fail(kExitFailure, why);
    if (!file.Write(host::ReportHtml(report, title)))
      return Fail(kExitFailure, "cannot write " + a.html + ": " + std::strerror(errno));
    // The page takes its place under the name given only here; a failed Write returns before this,
    // so a half-written page does not replace an earlier one.
    if (!file.Commit(why)) return Fail(kExitFailure, why);
  }
  if (a.json) {
    const std::string doc = host::ReportJson(report);
    // fwrite may only fill the buffer, so a full disk can show up first at fflush. Both are
    // tested, or a cut document would end with kExitOk.
    if (std::fwrite(doc.data(), 1, doc.size(), stdout) != doc.size() || std::fflush(stdout) != 0)
      return Fail(kExitFailure, "cannot write the report");
    // Leaves before the text lines, so that standard output holds the JSON document alone.
    return kExitOk;
  }
  const std::string notice = host::StateNotice(report.lifecycle.status, report.target);
  if (!notice.empty()) std::printf("%s\n", notice.c_str());
  std::printf("Report of %s (%s records, total value %s) written to %s\n",
              TerminalSafe(title).c_str(), host::GroupedCount(report.records).c_str(),
              host::GroupedNumber(report.total_value).c_str(), TerminalSafe(a.html).c_str());
  std::printf("%s\n", TerminalSafe(report.compare_note).c_str());
  const std::string fingerprint = host::FingerprintLine(report.lifecycle);
  if (!fingerprint.empty()) std::printf("%s\n", fingerprint.c_str());
  return kExitOk;
}

}  // namespace

void AddReportCommand(CLI::App& app, int& exit_code) {
  CLI::App* cmd = app.add_subcommand(
      "report", "Write the report of one batch as an HTML page, or print it as JSON");
  // Shared because the options are bound to its fields and parsing happens after this function has
  // returned; the callback's copy keeps it alive until then.
  auto args = std::make_shared<ReportArgs>();
  AddDatabaseArgument(*cmd, args->db, host::OpenMode::kExisting);
  AddPeriodOptions(*cmd, args->period);
  cmd->add_option("--html", args->html, "the HTML file to write (replaced when complete)")
      ->type_name("FILE");
  cmd->add_flag("--json", args->json,
                "print the report's figures as one JSON document (UTF-8) instead of a line");
  cmd->add_option("--compare-to", args->compare_to,
                  "the batch to compare with: previous (default: the previous period's batch), "
                  "none, or ANO-MES-PRD[/ENVIO] of the same payroll type and class")
      ->type_name("BATCH");
  cmd->add_flag("--changed-only", args->changed_only,
                "with --json: list in comparison.employees.changes every employee that "
                "changed, appeared or disappeared against the batch compared with");
  // The limits quoted here, 3.5 spreads and 25%, are plain text and not taken from the code that
  // applies them, so a change there has to be repeated here, as with the exit codes Report
  // returns.
  cmd->footer(
      "Writes one HTML page that any browser shows without a network or a\n"
      "script. It opens with the run's problems (how many lines, grouped) and\n"
      "whether records were refused, the batch's figures and the totals per\n"
      "concept, then what stands out: employees far from their department's\n"
      "or concept's median (a robust score beyond 3.5 spreads), paid on days\n"
      "outside their department's pattern, and concept or department totals\n"
      "that moved by more than 25%. Employees who stand out for a cause the\n"
      "inputs tell (a start date inside the period or the period compared, a\n"
      "concept new since the batch compared, days outside the pattern) are\n"
      "grouped by it, one line each with how many, the effect on the total\n"
      "and examples (--json lists every one, with its cause); the others are\n"
      "listed by score with the `zorve explain` command for each. Then the\n"
      "batch against the batch compared with (--compare-to; by default the\n"
      "batch of the same payroll type and class in the latest earlier period\n"
      "with records, of this batch's code when it has one, else its highest):\n"
      "per concept and department before, after and change, the employees\n"
      "whose value changed most, and those who appear or disappear. Then the\n"
      "totals per department, a histogram of the bonus per employee, the\n"
      "value per day, and the run's problems grouped by message. Numbers are\n"
      "grouped by thousands (the locale's separator when LC_NUMERIC names one,\n"
      "else a narrow no-break space). It reads on a phone and\n"
      "prints on A4 with the batch and page number on every page. Text from\n"
      "the database is shown as text, never as markup. --json prints the same\n"
      "figures as one JSON document, plain numbers; with --changed-only it\n"
      "also lists every employee that changed, appeared or disappeared.\n\n"
      "Exit codes: 0 written (a batch without records included), 2 bad usage\n"
      "or value, 3 the database cannot be opened or has no schema, 1 other\n"
      "failure (the file is then not written).\n");
  cmd->callback([args, &exit_code] { exit_code = Report(*args); });
}

}  // namespace zorve::cli
