#include "host/report/outliers.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <map>

namespace zorve::host {

namespace {

double Median(std::vector<double>& v) {
  const std::size_t n = v.size(), mid = n / 2;
  std::nth_element(v.begin(), v.begin() + static_cast<std::ptrdiff_t>(mid), v.end());
  const double upper = v[mid];
  if (n % 2 == 1) return upper;
  return (*std::max_element(v.begin(), v.begin() + static_cast<std::ptrdiff_t>(mid)) + upper) / 2;
}

// Day of the week of YYYY-MM-DD (0 Sunday ... 6 Saturday); -1 when not a date.
int Weekday(const std::string& iso) {
  int y = 0;
  unsigned m = 0, d = 0;
  if (iso.size() != 10 || std::sscanf(iso.c_str(), "%4d-%2u-%2u", &y, &m, &d) != 3) return -1;
  const std::chrono::year_month_day ymd{std::chrono::year{y}, std::chrono::month{m},
                                        std::chrono::day{d}};
  if (!ymd.ok()) return -1;
  return static_cast<int>(std::chrono::weekday{std::chrono::sys_days{ymd}}.c_encoding());
}

// Scores every value of each group and calls `flag` for those beyond the
// limit. `groups` maps a group's name to its members (index, value).
template <typename Flag>
void ScoreGroups(const std::map<std::string, std::vector<std::pair<std::uint32_t, double>>>& groups,
                 Flag flag) {
  for (const auto& [name, members] : groups) {
    if (members.size() < kMinGroup) continue;
    std::vector<double> values;
    values.reserve(members.size());
    for (const auto& m : members) values.push_back(m.second);
    const GroupSpread s = Spread(std::move(values));
    if (s.spread <= 0) continue;
    for (const auto& [index, value] : members) {
      const double score = (value - s.median) / s.spread;
      if (std::fabs(score) > kScoreLimit) flag(name, index, value, s, score);
    }
  }
}

}  // namespace

GroupSpread Spread(std::vector<double> values) {
  GroupSpread s;
  if (values.empty()) return s;
  s.median = Median(values);
  double mean_deviation = 0;
  for (double& v : values) {
    v = std::fabs(v - s.median);
    mean_deviation += v;
  }
  mean_deviation /= static_cast<double>(values.size());
  const double mad = Median(values);
  s.spread = std::max(1.4826 * mad, 1.2533 * mean_deviation);
  // Deviations no larger than a sum's rounding are none.
  if (s.spread <= 1e-9 * std::max(1.0, std::fabs(s.median))) s.spread = 0;
  return s;
}

const char* RuleName(OutlierRule rule) {
  switch (rule) {
    case OutlierRule::kValueInDepartment:
      return "value in department";
    case OutlierRule::kValueInConcept:
      return "value in concept";
    case OutlierRule::kChangeInDepartment:
      return "change in department";
    case OutlierRule::kDayOutsidePattern:
      return "day outside pattern";
  }
  return "";
}

std::vector<RareDay> RareDays(const BatchProfile& p, const std::string& first_day,
                              const std::string& last_day, std::size_t limit) {
  std::vector<std::int64_t> total(p.departments.size());
  std::vector<std::array<std::int64_t, 7>> by_weekday(p.departments.size());
  for (auto& w : by_weekday) w.fill(0);
  for (const DepartmentDay& d : p.days) {
    if (d.department >= total.size()) continue;
    total[d.department] += d.records;
    const int w = Weekday(d.date);
    if (w >= 0) by_weekday[d.department][static_cast<std::size_t>(w)] += d.records;
  }
  std::vector<RareDay> out;
  for (const DepartmentDay& d : p.days) {
    if (out.size() >= limit) break;
    if (d.department >= total.size()) continue;
    const bool outside = (!first_day.empty() && d.date < first_day) ||
                         (!last_day.empty() && d.date > last_day);
    const int w = Weekday(d.date);
    const bool rare = total[d.department] >= kMinPatternRecords && w >= 0 &&
                      static_cast<double>(by_weekday[d.department][static_cast<std::size_t>(w)]) <
                          kRareDayShare * static_cast<double>(total[d.department]);
    if (outside || rare) out.push_back({d.department, d.date});
  }
  return out;
}

Outliers FindOutliers(const BatchProfile& after, const BatchProfile* before,
                      const BatchComparison* comparison,
                      const std::vector<RareDayEmployee>& rare_day_employees) {
  Outliers out;
  out.compared = comparison != nullptr;
  std::map<std::uint32_t, EmployeeOutlier> flagged;  // by the employee's index in `after`
  auto reason = [&](std::uint32_t index, OutlierReason r) {
    EmployeeOutlier& e = flagged[index];
    if (e.code.empty()) {
      const EmployeeTotal& t = after.employees[index];
      e.code = t.code;
      e.department = after.departments[t.department].key;
      e.value = t.value;
    }
    e.distance = std::max(e.distance, std::fabs(r.score));
    e.reasons.push_back(std::move(r));
  };
  using Groups = std::map<std::string, std::vector<std::pair<std::uint32_t, double>>>;

  Groups by_department;
  for (std::uint32_t i = 0; i < after.employees.size(); ++i) {
    const EmployeeTotal& e = after.employees[i];
    by_department[after.departments[e.department].key].emplace_back(i, e.value);
  }
  ScoreGroups(by_department, [&](const std::string& g, std::uint32_t i, double v,
                                 const GroupSpread& s, double score) {
    reason(i, {OutlierRule::kValueInDepartment, g, v, s.median, s.spread, score, {}});
  });

  Groups by_concept;
  for (const EmployeeConcept& pair : after.pairs)
    by_concept[after.concepts[pair.concept_at].key].emplace_back(pair.employee, pair.value);
  ScoreGroups(by_concept, [&](const std::string& g, std::uint32_t i, double v,
                              const GroupSpread& s, double score) {
    reason(i, {OutlierRule::kValueInConcept, g, v, s.median, s.spread, score, {}});
  });

  // An employee of `after` by code (its employees are in code order).
  auto index_of = [&](const std::string& code) -> std::optional<std::uint32_t> {
    const auto it = std::lower_bound(
        after.employees.begin(), after.employees.end(), code,
        [](const EmployeeTotal& e, const std::string& c) { return e.code < c; });
    if (it == after.employees.end() || it->code != code) return std::nullopt;
    return static_cast<std::uint32_t>(it - after.employees.begin());
  };
  if (comparison && before) {
    Groups changes;
    for (const EmployeeChange& c : comparison->employees) {
      if (c.kind != EmployeeChangeKind::kChanged && c.kind != EmployeeChangeKind::kUnchanged)
        continue;
      if (const auto i = index_of(c.code)) changes[c.department].emplace_back(*i, c.change());
    }
    ScoreGroups(changes, [&](const std::string& g, std::uint32_t i, double v,
                             const GroupSpread& s, double score) {
      reason(i, {OutlierRule::kChangeInDepartment, g, v, s.median, s.spread, score, {}});
    });
    // Groups whose total moved.
    auto moved = [&](const char* kind, const std::vector<GroupChange>& groups) {
      for (const GroupChange& g : groups) {
        MovedGroup m{kind, g.key, g.before, g.after, std::nullopt};
        if (g.before != 0) m.share = (g.after - g.before) / std::fabs(g.before);
        const bool new_or_gone = g.in_before != g.in_after;
        if (new_or_gone || (m.share && std::fabs(*m.share) > kMovedShare))
          out.moved.push_back(std::move(m));
      }
    };
    moved("concept", comparison->concepts);
    moved("department", comparison->departments);
  }

  // Rare days, one reason per employee with every such day.
  std::map<std::uint32_t, OutlierReason> days;
  for (const RareDayEmployee& r : rare_day_employees) {
    const auto i = index_of(r.employee);
    if (!i) continue;
    OutlierReason& d = days[*i];
    d.rule = OutlierRule::kDayOutsidePattern;
    d.group = after.departments[after.employees[*i].department].key;
    d.figure += static_cast<double>(r.records);
    d.score = kScoreLimit;
    d.dates.push_back(r.date);
  }
  for (auto& [i, d] : days) reason(i, std::move(d));

  // What each was paid in the batch compared with (its employees are in
  // code order).
  for (auto& [i, e] : flagged) {
    if (!comparison) break;
    const auto c = std::lower_bound(
        comparison->employees.begin(), comparison->employees.end(), e.code,
        [](const EmployeeChange& x, const std::string& code) { return x.code < code; });
    if (c != comparison->employees.end() && c->code == e.code &&
        c->kind != EmployeeChangeKind::kAppeared)
      e.before = c->before;
  }
  for (auto& [i, e] : flagged) {
    std::stable_sort(e.reasons.begin(), e.reasons.end(),
                     [](const OutlierReason& a, const OutlierReason& b) {
                       return std::fabs(a.score) > std::fabs(b.score);
                     });
    out.employees.push_back(std::move(e));
  }
  std::stable_sort(out.employees.begin(), out.employees.end(),
                   [](const EmployeeOutlier& a, const EmployeeOutlier& b) {
                     return a.distance > b.distance;
                   });
  return out;
}

}  // namespace zorve::host
