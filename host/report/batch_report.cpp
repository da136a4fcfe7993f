/*
 * Builds one batch's report from a series of database reads, each of which returns false with
 * `err` set so that ReadBatchReport stops at the first failure. The period is read first, because
 * the day list, the rare days and the starting employees all depend on its dates. Both batches are
 * then reduced to profiles in one call, and the totals, comparison and outliers are worked out
 * from those profiles. Smaller queries add descriptions, reasons for disappearing and start dates.
 * The lifecycle, correction and run sections come last, since the lifecycle and run sections
 * compare their own figures with the report's record count.
 */
#include "host/report/batch_report.h"

#include <fmt/core.h>

#include <chrono>
#include <cstdio>
#include <map>
#include <memory>
#include <optional>

#include "contracts/text.h"
#include "host/db/value_cast.h"
#include "host/runtime/register/log_lines.h"
#include "host/runtime/register/run_register.h"

namespace zorve::host {

namespace {

// `iso` (YYYY-MM-DD) as a day; false when it is not one.
bool ParseDay(const std::string& iso, std::chrono::sys_days& day) {
  // The length test turns away a date with a time behind it: "2024-01-31 00:00:00" has 19
  // characters. The numbers alone are not enough either: "2023-02-30" scans as 2023, 2 and 30 and
  // is refused by ok(). `day` is written only on success.
  int y = 0;
  unsigned m = 0, d = 0;
  if (iso.size() != 10 || std::sscanf(iso.c_str(), "%4d-%2u-%2u", &y, &m, &d) != 3) return false;
  const std::chrono::year_month_day ymd{std::chrono::year{y}, std::chrono::month{m},
                                        std::chrono::day{d}};
  if (!ymd.ok()) return false;
  day = std::chrono::sys_days{ymd};
  return true;
}

// Zero-padded to the form ParseDay reads, because FillDays looks the text up among the records'
// dates: "2024-3-5" would not match "2024-03-05".
std::string DayText(std::chrono::sys_days day) {
  const std::chrono::year_month_day ymd{day};
  return fmt::format("{:04}-{:02}-{:02}", static_cast<int>(ymd.year()),
                     static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()));
}

// Fills the period fields of `r` from the first CPR row that matches. A period that CPR does not
// hold is no error: the result is true and `period_found` stays as it was, which callers must test
// before they use the dates.
bool ReadPeriod(Connection& db, const BatchKey& key, BatchReport& r, ErrorState& err) {
  std::string sql = "SELECT DESCRIPCION, FECHA_INICIO, FECHA_FIN FROM CPR WHERE ";
  // In the order of `params` below: column i is bound to placeholder i + 1, so the two lists must
  // change together.
  static constexpr const char* kColumns[] = {"TIPO_NOM", "CLASE_NOM", "ANO", "MES", "PRD"};
  for (int i = 0; i < 5; ++i) {
    if (i) sql += " AND ";
    sql += std::string(kColumns[i]) + " = " + db.Placeholder(i + 1);
  }
  // CPR's key texts are stored without trailing blanks.
  const std::vector<Value> params = {
      Value{std::string(RTrim(key.tipo))}, Value{std::string(RTrim(key.clase))},
      Value{std::string(RTrim(key.ano))}, Value{std::string(RTrim(key.mes))},
      Value{std::string(RTrim(key.prd))}};
  std::unique_ptr<Statement> st = db.Prepare(sql, StatementKind::kBuiltQuery, err);
  if (!st || !st->Run(params, err)) return false;
  if (st->Step(err)) {
    r.period_found = true;
    r.period_description = TextOf(st->Column(0));
    r.first_day = TextOf(st->Column(1));
    r.last_day = TextOf(st->Column(2));
    // Steps past any further rows to the end of the result, so that an error met there still
    // reaches `err` and the return value.
    while (st->Step(err)) {
    }
  }
  return err.ok();
}

// Every day of the period from the totals of the days with records.
void FillDays(const std::vector<DayTotal>& with_records, BatchReport& r) {
  std::chrono::sys_days first, last;
  // The difference leaves out the first day, so a limit of 366 lets through at most 367 listed
  // days: 2024-01-01 to 2025-01-01 is still filled in. The limit also keeps a mistyped year from
  // producing a huge list.
  if (!r.period_found || !ParseDay(r.first_day, first) || !ParseDay(r.last_day, last) ||
      last < first || (last - first).count() > 366) {
    r.days = with_records;
    return;
  }
  std::map<std::string, DayTotal> by_date;
  for (const DayTotal& d : with_records) by_date[d.date] = d;
  r.days.clear();
  for (std::chrono::sys_days day = first; day <= last; day += std::chrono::days{1}) {
    const std::string date = DayText(day);
    const auto it = by_date.find(date);
    r.days.push_back(it != by_date.end() ? it->second : DayTotal{date, 0, 0});
    // What has been placed is taken out, so that only dates outside the period remain for the loop
    // below. For a period of 2024-03-01 to 2024-03-31 with records on 2024-02-28, the list holds
    // the 31 days of March and then 2024-02-28.
    if (it != by_date.end()) by_date.erase(it);
  }
  // Records dated outside the period still show, after its days.
  for (const auto& [date, d] : by_date) r.days.push_back(d);
}

// The register keeps a batch's key as the run's globals held it, so its
// texts are compared without trailing blanks.
// The run whose records are in place: the last completed row of the batch,
// when it is a run. When it is a reverse instead, `reverse` is that row
// and `writer` stays empty.
bool FindWriter(Connection& db, const BatchKey& key, std::optional<RunEntry>& writer,
                std::optional<RunEntry>& reverse, ErrorState& err) {
  std::vector<RunEntry> runs;
  if (!ReadRuns(db, std::nullopt, runs, err)) return false;
  // Walks back from the end, which relies on ReadRuns giving the register's rows oldest first. The
  // first match decides, so at most one of `writer` and `reverse` is set; neither is when no row
  // matches.
  for (auto it = runs.rbegin(); it != runs.rend(); ++it) {
    if (it->outcome != kOutcomeCompleted || !SameBatch(it->batch, key)) continue;
    if (it->action == kActionRun) {
      writer = std::move(*it);
    } else if (it->action == kActionReverse) {
      reverse = std::move(*it);
    } else {
      // A completed row of some other action says nothing about whose records are in place, so the
      // search goes on to older rows.
      continue;
    }
    break;
  }
  return true;
}

// The numbers a run gave the batch's records (1, 2, 3 ... in the order
// attempted), as a fact.
bool AddRecordNumbers(Connection& db, const BatchKey& key, const BatchReport& report,
                      RunSection& run, ErrorState& err) {
  // MIN and MAX without GROUP BY give a row of nulls even when nothing matches, so an empty batch
  // must stop here or it would get a fact without real numbers.
  if (report.records == 0) return true;
  std::unique_ptr<Statement> st =
      db.Prepare("SELECT MIN(CONSECUTIVO), MAX(CONSECUTIVO) FROM NVN" + BatchCondition(db),
                 StatementKind::kBuiltQuery, err);
  if (!st || !st->Run(BatchValues(key), err)) return false;
  if (st->Step(err)) {
    run.facts.emplace_back("Record numbers", fmt::format("{} to {}", RealOf(st->Column(0)),
                                                         RealOf(st->Column(1))));
    while (st->Step(err)) {
    }
  }
  return err.ok();
}

// The concepts' totals with their descriptions (CPT), one look-up each.
bool DescribeConcepts(Connection& db, const BatchProfile& p, std::vector<ConceptTotals>& out,
                      ErrorState& err) {
  // Prepared once and run again for each concept; the loop reads each result to its end before the
  // next Run.
  std::unique_ptr<Statement> st = db.Prepare(
      "SELECT DESCRIPCION FROM CPT WHERE CODIGO = " + db.Placeholder(1), StatementKind::kBuiltQuery,
      err);
  if (!st) return false;
  for (const GroupTotal& c : p.concepts) {
    // The description starts empty and stays so when CPT has no row for the code: the concept is
    // still listed with its totals.
    ConceptTotals t{c.key, "", c.employees, c.records, c.value};
    const Value code{c.key};
    if (!st->Run({&code, 1}, err)) return false;
    if (st->Step(err)) t.description = TextOf(st->Column(0));
    while (st->Step(err)) {
    }
    if (!err.ok()) return false;
    out.push_back(std::move(t));
  }
  return true;
}

// The employees paid on the days outside their department's pattern
// (outliers.h), in the order of those days: one grouped read of the batch
// for all of them, each record told by the day it matches (its number in
// the list).
bool ReadRareDayEmployees(Connection& db, const BatchKey& key, const BatchProfile& p,
                          const BatchReport& r, std::vector<RareDayEmployee>& out,
                          ErrorState& err) {
  // With an unknown period, RareDays gets empty texts for both ends.
  const std::vector<RareDay> rare =
      RareDays(p, r.period_found ? r.first_day : "", r.period_found ? r.last_day : "");
  // Needed for the SQL too: with no days, the CASE would have no WHEN and the condition would be
  // an empty pair of parentheses.
  if (rare.empty()) return true;
  // The batch's own values come first, as BatchCondition's placeholders expect; the days' dates
  // and departments are numbered on from there.
  std::vector<Value> params = BatchValues(key);
  std::string which = "CASE", any;
  for (std::size_t i = 0; i < rare.size(); ++i) {
    // The date first: most records are told apart by it alone, cheaply.
    const std::string day = "FECHA = " + db.Placeholder(static_cast<int>(params.size()) + 1) +
                            " AND DEPARTAMENTO = " +
                            db.Placeholder(static_cast<int>(params.size()) + 2);
    // Added only after both placeholder numbers were taken from params.size(), and in the same
    // order. If the batch has 6 values, day 0 uses 7 and 8, and day 1 uses 9 and 10.
    params.emplace_back(rare[i].date);
    params.emplace_back(p.departments[rare[i].department].key);
    // The same text goes into the CASE and the condition, so each placeholder appears twice in the
    // statement but is bound once. This depends on placeholders being told apart by number, not by
    // position.
    which += " WHEN " + day + " THEN " + std::to_string(i);
    any += (i ? " OR (" : "(") + day + ")";
  }
  which += " END";
  if (!PlanBatchRead(db, {&key, 1}, err)) return false;
  // The parentheses around `any` matter: AND binds tighter than OR, so without them every day
  // after the first would also match records of other batches. GROUP BY 1 groups by the CASE, that
  // is by the day's number.
  std::unique_ptr<Statement> st =
      db.Prepare("SELECT " + which + ", EMPLEADO, COUNT(*), SUM(VALOR) FROM NVN" +
                     BatchCondition(db) +
                     " AND (" + any + ") GROUP BY 1, EMPLEADO",
                 StatementKind::kBuiltQuery, err);
  if (!st || !st->Run(params, err)) return false;
  // The query has no ORDER BY, so rows of different days may come mixed. One bucket per day
  // restores the order of `rare`; within a day the employees stay as the database gave them.
  std::vector<std::vector<RareDayEmployee>> by_day(rare.size());
  while (st->Step(err)) {
    const std::int64_t i = IntOf(st->Column(0));
    // The condition admits only records that match one of the days, so this merely guards the two
    // index uses below.
    if (i < 0 || static_cast<std::size_t>(i) >= rare.size()) continue;
    by_day[static_cast<std::size_t>(i)].push_back(
        {TextOf(st->Column(1)), rare[static_cast<std::size_t>(i)].date, IntOf(st->Column(2)),
         RealOf(st->Column(3))});
  }
  if (!err.ok()) return false;
  for (std::vector<RareDayEmployee>& day : by_day)
    for (RareDayEmployee& e : day) out.push_back(std::move(e));
  return true;
}

// Those who disappear explained by what EMP holds of them now, the first
// `most` of them: excluded, gone from EMP, or of another payroll.
bool ExplainDisappeared(Connection& db, const BatchKey& key, std::vector<EmployeeChange>& gone,
                        std::size_t most, ErrorState& err) {
  if (gone.empty()) return true;
  std::unique_ptr<Statement> st = db.Prepare(
      "SELECT EXCLUIDO, TIPO_NOM, CLASE_NOM FROM EMP WHERE CODIGO = " + db.Placeholder(1),
      StatementKind::kBuiltQuery, err);
  if (!st) return false;
  // One look-up per employee, hence the limit; those past `most` keep `why` as it was.
  for (std::size_t i = 0; i < gone.size() && i < most; ++i) {
    EmployeeChange& e = gone[i];
    const Value code{e.code};
    if (!st->Run({&code, 1}, err)) return false;
    // Step gives false both at the end of the rows and on an error; only `err` tells an employee
    // missing from EMP from a failed read.
    if (!st->Step(err)) {
      if (!err.ok()) return false;
      e.why = "no longer in EMP";
      continue;
    }
    const std::string excluded(RTrim(TextOf(st->Column(0))));
    const std::string tipo(RTrim(TextOf(st->Column(1)))), clase(RTrim(TextOf(st->Column(2))));
    // Exclusion is tested first and so wins over a change of payroll. Any text that is not blank
    // counts as excluded. An employee who is neither excluded nor moved gets no reason here.
    if (!excluded.empty()) {
      e.why = "excluded (EMP.EXCLUIDO)";
    } else if (tipo != RTrim(key.tipo) || clase != RTrim(key.clase)) {
      e.why = "now of payroll " + tipo + "/" + clase;
    }
    while (st->Step(err)) {
    }
    if (!err.ok()) return false;
  }
  return true;
}

// What the inputs tell of the employees that may explain why they stand
// out: who started from the first day of the period compared (else of the
// batch's period) to the period's last day (EMP.FECHA_INGRESO).
bool ReadEmployeeFacts(Connection& db, const BatchReport& r, const BatchKey* other,
                       EmployeeFacts& facts, ErrorState& err) {
  // Without both ends of the period there is no range to search: `facts` stays empty and the
  // report goes on.
  if (!r.period_found || r.first_day.empty() || r.last_day.empty()) return true;
  facts.first_day = r.first_day;
  if (other) {
    // A scratch report, used only to receive the other batch's period.
    BatchReport compared;
    if (!ReadPeriod(db, *other, compared, err)) return false;
    // YYYY-MM-DD texts sort as dates, so comparing them as text is enough. An empty first day also
    // passes the test, but leaves `compared_first_day` empty and so changes nothing.
    if (compared.period_found && compared.first_day < r.first_day)
      facts.compared_first_day = compared.first_day;
  }
  std::unique_ptr<Statement> st = db.Prepare(
      "SELECT CODIGO, FECHA_INGRESO FROM EMP WHERE FECHA_INGRESO >= " + db.Placeholder(1) +
          " AND FECHA_INGRESO <= " + db.Placeholder(2),
      StatementKind::kBuiltQuery, err);
  // For a batch of 2024-02-01 to 2024-02-29 compared with one that starts on 2024-01-01, the range
  // is 2024-01-01 to 2024-02-29. If the other batch starts later, the range begins at 2024-02-01.
  const Value params[] = {
      Value{facts.compared_first_day.empty() ? facts.first_day : facts.compared_first_day},
      Value{r.last_day}};
  if (!st || !st->Run(params, err)) return false;
  while (st->Step(err)) facts.starts.push_back({TextOf(st->Column(0)), TextOf(st->Column(1))});
  return err.ok();
}

}  // namespace

// Expects a new `r`: concepts, departments and changes are appended to what it holds. After a
// false return it is only partly filled.
bool ReadBatchReport(Connection& db, const BatchKey& key, const ReportOptions& options,
                     BatchReport& r, ErrorState& err) {
  r.database = db.Describe();
  r.key = key;
  if (!ReadPeriod(db, key, r, err)) return false;
  // The batch compared with is found first, so that both batches are read
  // together.
  BatchKey other;
  // Tells "no batch to compare with", which only changes the note, from a failed search, which
  // ends the report.
  bool found = false;
  if (options.compare && !FindComparedBatch(db, key, options.compare_to, other, found, err))
    return false;
  BatchProfile profile;
  std::optional<ComparedProfile> before;
  // `before` exists exactly when `found` is true, so the pointers to `other` and `before` are
  // given together or both null.
  if (found) before.emplace();
  if (!ReadBatchProfile(db, key, true, profile, found ? &other : nullptr,
                        found ? &*before : nullptr, err))
    return false;
  if (!DescribeConcepts(db, profile, r.concepts, err)) return false;
  r.records = profile.records;
  r.total_value = profile.value;
  for (const GroupTotal& d : profile.departments)
    r.departments.push_back({d.key, "", d.employees, d.records, 0, d.value});
  // Adds the departments of each date together: 10 records worth 100 and 5 worth 50 on one day
  // become 15 worth 150. The map also puts the dates in order.
  std::map<std::string, DayTotal> days;
  for (const DepartmentDay& d : profile.days) {
    DayTotal& t = days[d.date];
    t.date = d.date;
    t.records += d.records;
    t.value += d.value;
  }
  std::vector<DayTotal> with_records;
  for (auto& [date, t] : days) with_records.push_back(t);
  FillDays(with_records, r);

  if (options.compare) {
    if (!found) {
      r.compare_note =
          options.compare_to
              ? "The batch named to compare with has no records: nothing is compared."
              : "No earlier period of this payroll type and class has records: nothing is "
                "compared.";
    } else {
      // Must come before FindOutliers, which takes the comparison as input. The list of those who
      // disappear is limited by `options.listed`, so with 10 listed at most 10 are explained, and
      // with no limit the first 25.
      r.comparison = CompareProfiles(other, *before, profile, options.listed);
      if (!ExplainDisappeared(db, key, r.comparison->disappear, kExplainedDisappeared, err))
        return false;
      r.changes_kept = options.changes;
      if (options.changes)
        ForEachEmployeeChange(*before, profile, [&](const EmployeeChange& e) {
          if (e.kind != EmployeeChangeKind::kUnchanged) r.changes.push_back(e);
        });
      r.compare_note = "Compared with " + ComparedName(other) +
                       (options.compare_to ? ", the batch named."
                                           : ", the batch of the previous period with records.");
    }
  } else {
    r.compare_note = "Not compared with another batch.";
  }
  std::vector<RareDayEmployee> rare;
  if (!ReadRareDayEmployees(db, key, profile, r, rare, err)) return false;
  EmployeeFacts facts;
  if (!ReadEmployeeFacts(db, r, found ? &other : nullptr, facts, err)) return false;
  r.outliers = FindOutliers(profile, before ? &*before : nullptr,
                            r.comparison ? &*r.comparison : nullptr, rare, options.listed, &facts);
  // FindOutliers was the last to use the compared batch's profile, so its per-employee lists are
  // released before the remaining sections are read.
  before.reset();
  // Moved, not copied, as there is one value per employee. The comparison, the changes and the
  // outliers all take `profile`, so this has to stay after them.
  r.employee_values = std::move(profile.values);
  // Run in this order, stopping at the first that fails. `r.records` must already be set, as
  // ReadRunSection checks it against what the run wrote.
  return ReadLifecycleSection(db, key, r.records, r.total_value, r.lifecycle, err) &&
         ReadCorrectionSection(db, key, r.corrections, err) &&
         ReadRunSection(db, key, r, r.run, err);
}

bool ReadRunSection(Connection& db, const BatchKey& key, const BatchReport& report, RunSection& run,
                    ErrorState& err) {
  // ReadBatchReport passes `r` and `r.run`, so `run` may lie inside `report`. Clearing it does not
  // disturb what is read from `report` here, which is only `records`.
  run = RunSection{};
  std::optional<RunEntry> writer, reverse;
  if (!FindWriter(db, key, writer, reverse, err)) return false;

  if (writer) {
    const RunEntry& e = *writer;
    run.run_id = e.id;
    run.refused = e.refused;
    run.facts = {{"Run", std::to_string(e.id)},
                 {"Started (UTC)", e.started},
                 {"Ended (UTC)", e.ended},
                 {"By", e.user + (e.host.empty() ? "" : " on " + e.host)},
                 {"Options", e.options.empty() ? "none" : e.options},
                 {"Outcome", e.outcome},
                 {"Records attempted", std::to_string(e.attempted)},
                 {"Records written", std::to_string(e.written)},
                 {"Records refused", std::to_string(e.refused)},
                 {"Value written", fmt::format("{}", e.value)}};
    if (e.withdrawn > 0)
      run.facts.emplace_back("Records replaced",
                             fmt::format("{} (value {})", e.withdrawn, e.value_withdrawn));
    run.facts.emplace_back("Library", e.library);
    run.note = fmt::format(
        "Run {} wrote this batch: it is the last completed run of the batch, and its records "
        "are those in place. The problems below are its own log lines, grouped by message.",
        e.id);
    // A difference shows that the records were changed after the run: 1200 written and 1190 now in
    // place adds this sentence. Only the counts are compared, so a change of values alone goes
    // unmentioned.
    if (e.written != report.records)
      run.note += fmt::format(
          " The batch now holds {} records where the run wrote {}: they were changed after it.",
          report.records, e.written);
  } else {
    run.facts.emplace_back("Records of the batch", std::to_string(report.records));
    if (!AddRecordNumbers(db, key, report, run, err)) return false;
    run.note =
        "No run in the register wrote this batch: it was written before the register of runs "
        "existed, or outside it. The problems below are the log's lines that belong to no run, "
        "oldest first, grouped by message.";
    // Put in front of the general text, so that the reader first learns why no run is named.
    if (reverse)
      run.note = fmt::format(
                     "The last registered change to this batch is reverse {} ({}), which "
                     "withdrew its records. ",
                     reverse->id, reverse->ended) +
                 run.note;
  }

  // The run's own lines; without a run, the lines that belong to none.
  std::unique_ptr<Statement> log = db.Prepare(
      "SELECT LINEA, EMPLEADO FROM RRU WHERE EJECUCION = " + db.Placeholder(1) + " ORDER BY ID",
      StatementKind::kBuiltQuery, err);
  // Without a writer `run_id` is still 0, the number under which RRU keeps the lines of no run, so
  // one query serves both cases. The ID is bound as a double, which is exact up to 2^53.
  const Value run_param{static_cast<double>(run.run_id)};
  if (!log || !log->Run({&run_param, 1}, err)) return false;
  ProblemGrouper grouper;
  std::int64_t lines = 0;
  while (log->Step(err)) {
    const std::string line = TextOf(log->Column(0));
    // Counted before trace lines are dropped: of 10 lines with 4 trace lines, the fact below says
    // 10 and `problem_lines` says 6.
    ++lines;
    if (IsTraceLine(line)) continue;
    ++run.problem_lines;
    grouper.Add(line, TextOf(log->Column(1)));
  }
  if (!err.ok()) return false;
  run.facts.emplace_back(writer ? "Lines in the run's log" : "Log lines outside any run",
                         std::to_string(lines));
  // Taken over only once the whole log was read without error, so the groups are never those of
  // half a log.
  run.problems = grouper.groups();
  run.other_problem_lines = grouper.others();
  return true;
}

}  // namespace zorve::host
