// zorve novelties DB --tipo T --clase C --ano Y --mes M --prd P --envio E
// [--csv | --json] [--by employee|concept|department|day]
// [--compare-to previous|ANO-MES-PRD[/ENVIO]]: lists the payroll novelties
// of one batch of one period, their totals per group, or those totals
// against another batch's (novelties_compare.h).
//
// Nothing is gathered in memory: a table is printed in two passes over the
// database's rows (the first only measures the columns), JSON and CSV in
// one.
#include <fmt/core.h>

#include <cmath>
#include <cstdio>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "contracts/text.h"
#include "host/cli/commands.h"
#include "host/cli/csv_options.h"
#include "host/cli/exit_codes.h"
#include "host/cli/output/novelties_compare.h"
#include "host/cli/output/terminal_text.h"
#include "host/cli/output/text_table.h"
#include "host/cli/period_args.h"
#include "host/cli/verb_database.h"
#include "host/db/open.h"
#include "host/report/lifecycle_section.h"
#include "host/io/cell_value.h"
#include "host/io/table_columns.h"
#include "host/io/table_export.h"
#include "host/report/number_grouping.h"
#include "host/runtime/batch/batch.h"
#include "host/runtime/batch/batch_groups.h"
#include "host/runtime/batch/batch_state.h"

namespace zorve::cli {

namespace {

struct NoveltiesArgs {
  std::string db;
  PeriodArgs period;
  bool csv = false;
  bool json = false;
  std::optional<host::BatchGrouping> by;
  std::optional<std::string> compare_to;
  bool changed_only = false;
  CsvOptions csv_options;
};

// The tables' numbers, grouped by thousands (JSON and CSV keep them plain).
std::string Number(double v) { return host::GroupDigits(host::FormatCell(host::Value{v})); }

std::string Sum(double v) { return host::GroupedSum(v); }

std::string Count(std::int64_t n) { return host::GroupedCount(n); }

// `v` as a JSON number (null if it is none: JSON has no infinity or NaN).
std::string JsonNumber(double v) { return std::isfinite(v) ? fmt::format("{}", v) : "null"; }

// `s` as a JSON string (UTF-8; bytes that are not UTF-8 become U+FFFD).
std::string JsonText(const std::string& s) {
  return nlohmann::json(s).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

// Standard output, in pieces of about 64 KiB.
class Output {
 public:
  // A failed write is not reported here. It is remembered in `ok_`, so callers can add rows freely
  // and check once, with Done.
  void Add(std::string_view text) {
    buffer_ += text;
    if (buffer_.size() >= (1 << 16)) Flush();
  }
  // After a short write nothing more is sent, yet the buffer is still emptied, so a long listing
  // to a broken output does not pile up in memory. The result covers all writes so far, not just
  // this one.
  bool Flush() {
    if (ok_ && std::fwrite(buffer_.data(), 1, buffer_.size(), stdout) != buffer_.size())
      ok_ = false;
    buffer_.clear();
    return ok_;
  }
  // Must be called at the end, as there is no destructor that flushes: a listing under 64 KiB is
  // still wholly in `buffer_` by then. The fflush brings out errors that stdio's own buffer would
  // hide, such as a full disk.
  bool Done() { return Flush() && std::fflush(stdout) == 0; }

 private:
  std::string buffer_;
  bool ok_ = true;
};

// Rows of cells, produced by a pass over the database; false on its error.
using RowSource =
    std::function<bool(const std::function<void(const std::vector<std::string>&)>&, ErrorState&)>;

// The rows a measuring pass keeps, in bytes of their cells at most, so
// that a short listing (a batch's concepts, departments or days) is read
// once; a longer one is read again to print.
constexpr std::size_t kKeptRowBytes = 4 << 20;

// Prints the heads and every row of `rows` lined up, then `total` (a last
// row, when not empty): one pass measures (and keeps the rows while they
// are few), the next prints (from the kept rows, else from the database
// again). `count` is the rows printed; nothing is printed when there are
// none.
bool PrintStreamed(TextTable& table, const std::vector<std::string>& heads, const RowSource& rows,
                   const std::function<std::vector<std::string>()>& total, std::int64_t& count,
                   Output& out, ErrorState& err) {
  // The heads count towards the widths too, else a column of short values would be narrower than
  // its head.
  table.Measure(heads);
  count = 0;
  std::vector<std::vector<std::string>> kept;
  std::size_t kept_bytes = 0;
  bool all_kept = true;
  if (!rows(
          [&](const std::vector<std::string>& cells) {
            ++count;
            table.Measure(cells);
            // Past the limit the pass goes on, since the widths and the count need every row, but
            // it keeps no more of them.
            if (!all_kept) return;
            // The string objects are counted beside their text, because short cells cost more in
            // objects than in characters. With 32-byte strings, a row of six cells and 48
            // characters counts 6 * 32 + 48 = 240 bytes, so 17476 such rows fit in the 4 MiB.
            for (const std::string& c : cells) kept_bytes += c.size() + sizeof(std::string);
            if (kept_bytes > kKeptRowBytes) {
              all_kept = false;
              kept = {};
              return;
            }
            kept.push_back(cells);
          },
          err))
    return false;
  // An empty result is a success with nothing added to `out`. The caller tells it by `count` and
  // prints its own sentence.
  if (count == 0) return true;
  // The total is known once the measuring pass has seen every row.
  std::vector<std::string> last = total();
  // The total must be measured before the first Format: a sum is often wider than any value above
  // it. An empty `last` stands for a table with no total row.
  table.Measure(last);
  out.Add(table.Format(heads) + "\n");
  if (all_kept) {
    for (const std::vector<std::string>& cells : kept) out.Add(table.Format(cells) + "\n");
  } else {
    // The second pass counts afresh; otherwise 30000 rows read twice would be reported as 60000.
    count = 0;
    if (!rows(
            [&](const std::vector<std::string>& cells) {
              ++count;
              out.Add(table.Format(cells) + "\n");
            },
            err))
      return false;
  }
  if (!last.empty()) out.Add(table.Format(last) + "\n");
  return true;
}

// Returns the exit code, so that a caller can report a failed read and leave in one statement.
int ReadFailure(host::Connection& db, const ErrorState& err) {
  return Fail(kExitFailure,
              "cannot read the novelties of " + db.Describe() + ": " + ErrorText(err));
}

// A batch without records is a valid answer, hence kExitOk. Printing past Output is fine for order
// here, because PrintStreamed has added nothing when the count is 0.
int NoNovelties(host::Connection& db, const std::string& batch) {
  std::printf("No novelties for %s in %s\n", batch.c_str(), db.Describe().c_str());
  return kExitOk;
}

// Lists the records one by one through PrintStreamed. The sum is gathered as a side effect of the
// row source, so it is complete only once PrintStreamed has returned.
int PrintRecords(host::Connection& db, const host::BatchKey& key, const std::string& batch) {
  TextTable table({true, false, false, false, true, true});
  double total = 0;
  const RowSource rows = [&](const auto& row, ErrorState& err) {
    // PrintStreamed may run this source twice, so each pass starts its sum at 0. Without that, a
    // long listing worth 1000 would end with a total of 2000.
    total = 0;
    return host::ForEachBatchRecord(
        db, key, host::RecordOrder::kNumber, std::nullopt,
        [&](const host::BatchRecord& r) {
          total += r.value;
          row({Number(r.number), TerminalSafe(r.employee), TerminalSafe(r.concept_code), r.date,
               Number(r.quantity), Number(r.value)});
        },
        err);
  };
  Output out;
  ErrorState err;
  std::int64_t count = 0;
  if (!PrintStreamed(
          table, {"No.", "Employee", "Concept", "Date", "Quantity", "Value"}, rows,
          [] { return std::vector<std::string>{}; }, count, out, err))
    return ReadFailure(db, err);
  if (count == 0) return NoNovelties(db, batch);
  // The total goes in this closing sentence, not in a table row, which is why the total function
  // above returns no cells.
  out.Add(fmt::format("{} records for {}, total value {}\n", Count(count), batch, Sum(total)));
  return out.Done() ? kExitOk : Fail(kExitFailure, "cannot write the novelties");
}

// Lists one line per group and a Total row. The columns depend on the grouping, and the heads, the
// cells of each row and the cells of the total must all follow the same two flags, `named` and
// `employees`, in the same order.
int PrintGroups(host::Connection& db, const host::BatchKey& key, host::BatchGrouping by,
                const std::string& batch) {
  const bool named = by == host::BatchGrouping::kEmployee || by == host::BatchGrouping::kConcept;
  // A line that is itself one employee needs no count of employees. So per concept there are six
  // columns (Concept, Description, Employees, Records, Quantity, Value), per employee five,
  // without Employees, and per day five, without Description.
  const bool employees = by != host::BatchGrouping::kEmployee;
  // The heads, and which columns hold numbers (aligned right).
  std::vector<std::string> heads;
  std::vector<bool> right;
  // Adds a head and its alignment together, so the two lists cannot get out of step.
  auto column = [&](std::string head, bool number) {
    heads.push_back(std::move(head));
    right.push_back(number);
  };
  column(by == host::BatchGrouping::kEmployee     ? "Employee"
         : by == host::BatchGrouping::kConcept    ? "Concept"
         : by == host::BatchGrouping::kDepartment ? "Department"
                                                  : "Day",
         false);
  if (named) column(by == host::BatchGrouping::kEmployee ? "Name" : "Description", false);
  if (employees) column("Employees", true);
  for (const char* h : {"Records", "Quantity", "Value"}) column(h, true);

  // Shared by reference between the row source, which fills the sums, and `total`, which reads
  // them after the measuring pass.
  std::int64_t records = 0;
  double quantity = 0, value = 0;
  const RowSource rows = [&](const auto& row, ErrorState& err) {
    // Reset for the same reason as in PrintRecords: the source may be run a second time.
    records = 0;
    quantity = value = 0;
    return host::ForEachBatchGroup(
        db, key, by,
        [&](const host::BatchGroup& g) {
          records += g.records;
          quantity += g.quantity;
          value += g.value;
          std::vector<std::string> cells = {TerminalSafe(g.key)};
          if (named) cells.push_back(TerminalSafe(g.name));
          if (employees) cells.push_back(Count(g.employees));
          cells.insert(cells.end(), {Count(g.records), Sum(g.quantity), Sum(g.value)});
          row(cells);
        },
        err);
  };
  ErrorState err;
  TextTable table(right);
  Output out;
  std::int64_t count = 0;
  // A function rather than ready cells, because the sums are still 0 at this point. The Employees
  // cell stays blank: someone with two concepts is counted in both groups, so adding the groups'
  // counts would give too many.
  auto total = [&] {
    std::vector<std::string> cells = {"Total"};
    if (named) cells.push_back("");
    if (employees) cells.push_back("");
    cells.insert(cells.end(), {Count(records), Sum(quantity), Sum(value)});
    return cells;
  };
  if (!PrintStreamed(table, heads, rows, total, count, out, err)) return ReadFailure(db, err);
  if (count == 0) return NoNovelties(db, batch);
  out.Add(fmt::format("{} {}{}, {} records for {}, total value {}\n", Count(count),
                      host::GroupingName(by), count == 1 ? "" : "s", Count(records), batch,
                      Sum(value)));
  return out.Done() ? kExitOk : Fail(kExitFailure, "cannot write the novelties");
}

// One JSON document, written as the rows come: `database`, `period`, then
// `records` (or `by` and `groups`), `record_count` and `total_value`.
int PrintJson(host::Connection& db, const PeriodArgs& p, const host::BatchKey& key,
              std::optional<host::BatchGrouping> by) {
  Output out;
  const nlohmann::json period = {{"tipo", p.tipo}, {"clase", p.clase}, {"ano", p.ano},
                                 {"mes", p.mes},   {"prd", p.prd},     {"envio", p.envio}};
  out.Add("{\"database\":" + JsonText(db.Describe()) + ",\"period\":" + period.dump());
  std::int64_t records = 0;
  double total = 0;
  bool first = true;
  auto item = [&](const std::string& j) {
    out.Add(first ? "\n" : ",\n");
    first = false;
    out.Add(j);
  };
  ErrorState err;
  bool ok;
  if (by) {
    out.Add(",\"by\":\"" + std::string(host::GroupingName(*by)) + "\",\"groups\":[");
    ok = host::ForEachBatchGroup(
        db, key, *by,
        [&](const host::BatchGroup& g) {
          records += g.records;
          total += g.value;
          item(
              fmt::format("{{\"key\":{},\"name\":{},\"employees\":{},\"records\":{},"
                          "\"quantity\":{},\"value\":{}}}",
                          JsonText(g.key), JsonText(g.name), g.employees, g.records,
                          JsonNumber(g.quantity), JsonNumber(g.value)));
        },
        err);
  } else {
    out.Add(",\"records\":[");
    ok = host::ForEachBatchRecord(
        db, key, host::RecordOrder::kNumber, std::nullopt,
        [&](const host::BatchRecord& r) {
          ++records;
          total += r.value;
          item(
              fmt::format("{{\"number\":{},\"employee\":{},\"concept\":{},\"department\":{},"
                          "\"date\":{},\"quantity\":{},\"value\":{}}}",
                          JsonNumber(r.number), JsonText(r.employee), JsonText(r.concept_code),
                          JsonText(r.department), JsonText(r.date), JsonNumber(r.quantity),
                          JsonNumber(r.value)));
        },
        err);
  }
  if (!ok) return ReadFailure(db, err);
  // The batch's state, whether it changed since it was approved or closed,
  // and its fingerprint and writer (as the text listing's first lines).
  host::LifecycleSection life;
  if (!host::ReadLifecycleSection(db, key, records, total, life, err)) return ReadFailure(db, err);
  const std::string changed = host::ChangedNotice(life.status);
  out.Add(fmt::format(
      "\n],\"record_count\":{},\"total_value\":{},\"state\":{},\"changed_since\":{},"
      "\"fingerprint\":{},\"written_by_run\":{}}}\n",
      records, JsonNumber(total), JsonText(std::string(host::StateName(life.status.state))),
      changed.empty() ? std::string("null") : JsonText(changed), JsonText(life.fingerprint),
      life.writer));
  return out.Done() ? kExitOk : Fail(kExitFailure, "cannot write the novelties");
}

int Novelties(const NoveltiesArgs& a) {
  std::string why;
  if (!CheckPeriod(a.period, why)) return Fail(kExitUsage, why);
  host::CsvFormat format;
  if (!OutputFormat(a.csv_options, format, why)) return Fail(kExitUsage, why);
  int code = kExitOk;
  std::unique_ptr<host::Connection> db = OpenForReading(a.db, code);
  if (!db) return code;

  const PeriodArgs& p = a.period;
  const host::BatchKey key = StoredBatchKey(p);
  const std::string batch = TerminalSafe(PeriodName(p) + ", batch " + p.envio);
  if (a.compare_to) {
    CompareTo compare;
    if (!ParseCompareTo(*a.compare_to, p, compare, why)) return Fail(kExitUsage, why);
    if (!compare.compare) return Fail(kExitUsage, "--compare-to none compares nothing");
    const host::BatchGrouping by = a.by.value_or(host::BatchGrouping::kEmployee);
    if (by == host::BatchGrouping::kDay)
      return Fail(kExitUsage, "--compare-to compares per employee, concept or department, not "
                              "per day (two periods have different days)");
    return PrintComparison(*db, p, key, by, compare, a.json, a.changed_only);
  }
  if (a.changed_only) return Fail(kExitUsage, "--changed-only needs --compare-to");
  if (a.json) return PrintJson(*db, p, key, a.by);
  if (!a.csv) {
    // An approved or closed batch says so first, and whether its count and
    // total are still those kept (one count of the batch's key range).
    // Then the batch's fingerprint and the run that wrote it: what an
    // approver names to approve these records (approve --fingerprint).
    host::BatchStatus status;
    host::LifecycleSection life;
    ErrorState state_error;
    if (!host::ReadBatchStatus(*db, key, status, state_error) ||
        !host::ReadLifecycleSection(*db, key, status.records, status.value, life, state_error))
      return ReadFailure(*db, state_error);
    const std::string notice = host::StateNotice(status, host::TargetShown(a.db));
    if (!notice.empty()) std::printf("%s\n", host::GroupNumbersIn(notice).c_str());
    const std::string fingerprint = host::FingerprintLine(life);
    if (!fingerprint.empty()) std::printf("%s\n", fingerprint.c_str());
  }
  if (a.by) return PrintGroups(*db, key, *a.by, batch);
  if (!a.csv) return PrintRecords(*db, key, batch);

  std::int64_t rows = 0;
  ErrorState err;
  const std::vector<host::Value> params = host::BatchValues(key);
  const std::string where = host::BatchCondition(*db).substr(std::string_view(" WHERE ").size());
  // Exported in key order, which the key's index gives.
  if (!host::ReadBatchesOnTheirKey(*db, err)) return ReadFailure(*db, err);
  auto write = [](std::string_view text) {
    return std::fwrite(text.data(), 1, text.size(), stdout) == text.size();
  };
  if (!host::ExportCsv(*db, *host::FindTable("NVN"), {where, params}, write, rows, err, format)) {
    if (!err.ok()) return ReadFailure(*db, err);
    return Fail(kExitFailure, "cannot write the novelties");
  }
  if (std::fflush(stdout) != 0) return Fail(kExitFailure, "cannot write the novelties");
  return kExitOk;
}

}  // namespace

void AddNoveltiesCommand(CLI::App& app, int& exit_code) {
  CLI::App* cmd =
      app.add_subcommand("novelties", "List the payroll novelties of one batch of a period");
  auto args = std::make_shared<NoveltiesArgs>();
  AddDatabaseArgument(*cmd, args->db, host::OpenMode::kExisting);
  AddPeriodOptions(*cmd, args->period);
  auto* csv = cmd->add_flag("--csv", args->csv,
                            "write CSV (a header row, then every column of each record)");
  cmd->add_flag("--json", args->json, "write one JSON document (UTF-8)")->excludes(csv);
  cmd->add_option_function<std::string>(
         "--by",
         [args](const std::string& by) {
           args->by = by == "employee"     ? host::BatchGrouping::kEmployee
                      : by == "concept"    ? host::BatchGrouping::kConcept
                      : by == "department" ? host::BatchGrouping::kDepartment
                                           : host::BatchGrouping::kDay;
         },
         "totals per employee, concept, department or day instead of the records")
      ->type_name("GROUP")
      ->check(CLI::IsMember({"employee", "concept", "department", "day"}))
      ->excludes(csv);
  cmd->add_option_function<std::string>(
         "--compare-to", [args](const std::string& v) { args->compare_to = v; },
         "the totals per employee (or --by concept|department) against another batch's: "
         "previous (the previous period's batch) or ANO-MES-PRD[/ENVIO] of the same payroll "
         "type and class")
      ->type_name("BATCH")
      ->excludes(csv);
  cmd->add_flag("--changed-only", args->changed_only,
                "with --compare-to: list only the employees (or groups) that changed, appeared "
                "or disappeared; the totals stay those of all")
      ->excludes(csv);
  AddCsvOptions(*cmd, args->csv_options,
                "with --csv; default ',' (';' with --decimal-comma or --spreadsheet)");
  AddCsvOutputOptions(*cmd, args->csv_options);
  cmd->footer(
      "Lists the records (NVN) that a generation wrote for the period and\n"
      "batch given, in the order they were numbered: a table of number,\n"
      "employee, concept, date, quantity and value with a line of totals;\n"
      "with --csv every column, as zorve export writes them; with --json one\n"
      "JSON document. --by employee|concept|department|day gives instead one\n"
      "line per group: its records, employees, quantity and value, and the\n"
      "totals. The records are read as the database gives them, so a batch\n"
      "of any size is listed in little memory. --compare-to previous (the\n"
      "batch of the same payroll type and class in the latest earlier period\n"
      "with records: of this batch's code when it has one, else its highest)\n"
      "or --compare-to ANO-MES-PRD[/ENVIO] gives each employee's (or with --by,\n"
      "each concept's or department's) total before, after and the change,\n"
      "with those who appear or disappear; --changed-only leaves out the\n"
      "unchanged ones. Numbers in tables are grouped by\n"
      "thousands (the locale's separator when LC_NUMERIC names one, else a\n"
      "narrow no-break space); CSV and JSON keep them plain.\n\n"
      "Exit codes: 0 listed (a batch without records included), 2 bad usage\n"
      "or value, 3 the database cannot be opened or has no schema, 1 other\n"
      "failure.\n");
  cmd->callback([args, &exit_code] { exit_code = Novelties(*args); });
}

}  // namespace zorve::cli
