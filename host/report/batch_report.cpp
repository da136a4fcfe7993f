#include "host/report/batch_report.h"

#include <fmt/core.h>

#include <chrono>
#include <cstdio>
#include <map>
#include <memory>
#include <variant>

#include "contracts/text.h"
#include "host/runtime/log_lines.h"

namespace zorve::host {

namespace {

std::string Text(const Value& v) {
  const auto* s = std::get_if<std::string>(&v);
  return s ? *s : std::string();
}

// `iso` (YYYY-MM-DD) as a day; false when it is not one.
bool ParseDay(const std::string& iso, std::chrono::sys_days& day) {
  int y = 0;
  unsigned m = 0, d = 0;
  if (iso.size() != 10 || std::sscanf(iso.c_str(), "%4d-%2u-%2u", &y, &m, &d) != 3) return false;
  const std::chrono::year_month_day ymd{std::chrono::year{y}, std::chrono::month{m},
                                        std::chrono::day{d}};
  if (!ymd.ok()) return false;
  day = std::chrono::sys_days{ymd};
  return true;
}

std::string DayText(std::chrono::sys_days day) {
  const std::chrono::year_month_day ymd{day};
  return fmt::format("{:04}-{:02}-{:02}", static_cast<int>(ymd.year()),
                     static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()));
}

bool ReadPeriod(Connection& db, const BatchKey& key, BatchReport& r, ErrorState& err) {
  std::string sql = "SELECT DESCRIPCION, FECHA_INICIO, FECHA_FIN FROM CPR WHERE ";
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
    r.period_description = Text(st->Column(0));
    r.first_day = Text(st->Column(1));
    r.last_day = Text(st->Column(2));
    while (st->Step(err)) {
    }
  }
  return err.ok();
}

// Every day of the period from the totals of the days with records.
void FillDays(const std::vector<DayTotal>& with_records, BatchReport& r) {
  std::chrono::sys_days first, last;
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
    if (it != by_date.end()) by_date.erase(it);
  }
  // Records dated outside the period still show, after its days.
  for (const auto& [date, d] : by_date) r.days.push_back(d);
}

}  // namespace

bool ReadBatchReport(Connection& db, const BatchKey& key, BatchReport& r, ErrorState& err) {
  r.database = db.Describe();
  r.key = key;
  if (!ReadPeriod(db, key, r, err)) return false;
  if (!SummariseBatch(db, key, {}, r.concepts, err)) return false;
  r.records = 0;
  r.total_value = 0;
  for (const ConceptTotals& c : r.concepts) {
    r.records += c.records;
    r.total_value += c.value;
  }
  if (!ForEachBatchGroup(
          db, key, BatchGrouping::kDepartment,
          [&](const BatchGroup& g) { r.departments.push_back(g); }, err))
    return false;
  if (!ForEachBatchGroup(
          db, key, BatchGrouping::kEmployee,
          [&](const BatchGroup& g) { r.employee_values.push_back(g.value); }, err))
    return false;
  std::vector<DayTotal> with_records;
  if (!ForEachBatchGroup(
          db, key, BatchGrouping::kDay,
          [&](const BatchGroup& g) {
            with_records.push_back({g.key, g.records, g.value});
          },
          err))
    return false;
  FillDays(with_records, r);
  if (!ForEachBatchRecord(
          db, key, RecordOrder::kLargestValue, 10,
          [&](const BatchRecord& rec) { r.largest.push_back(rec); }, err))
    return false;
  return ReadRunSection(db, key, r, r.run, err);
}

bool ReadRunSection(Connection& db, const BatchKey& key, const BatchReport& report, RunSection& run,
                    ErrorState& err) {
  (void)key;
  run = RunSection{};
  run.facts.emplace_back("Records of the batch", std::to_string(report.records));
  if (report.records > 0) {
    double low = 0, high = 0;
    bool first = true;
    // The numbers a run gave its records: 1, 2, 3 ... in the order attempted.
    std::unique_ptr<Statement> st =
        db.Prepare("SELECT MIN(CONSECUTIVO), MAX(CONSECUTIVO) FROM NVN" + BatchCondition(db),
                   StatementKind::kBuiltQuery, err);
    if (!st || !st->Run(BatchValues(key), err)) return false;
    if (st->Step(err)) {
      auto real = [](const Value& v) {
        if (const auto* d = std::get_if<double>(&v)) return *d;
        if (const auto* i = std::get_if<std::int64_t>(&v)) return static_cast<double>(*i);
        return 0.0;
      };
      low = real(st->Column(0));
      high = real(st->Column(1));
      first = false;
      while (st->Step(err)) {
      }
    }
    if (!err.ok()) return false;
    if (!first) {
      run.facts.emplace_back("Record numbers", fmt::format("{} to {}", low, high));
    }
  }
  run.note =
      "The run log keeps its lines only, with no mark of the run that wrote them: the "
      "problems below are those of the whole log, oldest first, grouped by message.";

  std::unique_ptr<Statement> log =
      db.Prepare("SELECT LINEA FROM RRU ORDER BY ID", StatementKind::kBuiltQuery, err);
  if (!log || !log->Run({}, err)) return false;
  ProblemGrouper grouper;
  std::int64_t lines = 0;
  while (log->Step(err)) {
    const std::string line = Text(log->Column(0));
    ++lines;
    if (IsTraceLine(line)) continue;
    ++run.problem_lines;
    grouper.Add(line);
  }
  if (!err.ok()) return false;
  run.facts.emplace_back("Lines in the run log", std::to_string(lines));
  run.problems = grouper.groups();
  run.other_problem_lines = grouper.others();
  return true;
}

}  // namespace zorve::host
