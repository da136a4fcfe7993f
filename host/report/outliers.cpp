/*
 * Finds what stands out in a batch: employees whose total, change or value under a concept lies
 * far from their group's median, employees with records on unusual days, and groups whose total
 * moved. FindOutliers sorts the employees into groups, and ScoreGroup measures each group with
 * Spread and appends to two shared lists, the scored groups and the flags that point into them.
 * Flags and rare days are then merged per employee, ranked by distance, and spelled out as reasons
 * only for those kept. RareDays supplies the days beforehand; the caller passes back the employees
 * who have records on them. Employees are indexes into the batch's codes throughout.
 */
#include "host/report/outliers.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <map>

namespace zorve::host {

namespace {

// Reorders `v`, which must not be empty. nth_element leaves nothing larger in front of `mid`, so
// for an even count the lower middle is the largest of the first half: {4, 1, 3, 2} gives 3 and 2,
// hence 2.5.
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
  // The length is checked as well because sscanf would accept shorter numbers and trailing text;
  // ok() below then refuses dates such as 2026-02-30.
  if (iso.size() != 10 || std::sscanf(iso.c_str(), "%4d-%2u-%2u", &y, &m, &d) != 3) return -1;
  const std::chrono::year_month_day ymd{std::chrono::year{y}, std::chrono::month{m},
                                        std::chrono::day{d}};
  if (!ymd.ok()) return -1;
  return static_cast<int>(std::chrono::weekday{std::chrono::sys_days{ymd}}.c_encoding());
}

// The indexes 0 ... n-1 ordered by `group(i)` (each below `groups`),
// each group's in index order; `starts` gets where each group's begin
// (and, last, n). Empty when there is one group: the order is the
// indexes' (see At).
template <typename GroupOf>
std::vector<std::uint32_t> ByGroup(std::size_t n, std::size_t groups, GroupOf group,
                                   std::vector<std::size_t>& starts) {
  // `starts` is filled here too, so callers can walk the groups the same way whether or not an
  // order is returned.
  if (groups == 1) {
    starts = {0, n};
    return {};
  }
  starts.assign(groups + 1, 0);
  // A counting sort. Counting one slot late makes the running sum give each group's start: groups
  // 0, 1, 0 count as {0, 2, 1}, sum to {0, 2, 3} and give the order 0, 2, 1.
  for (std::size_t i = 0; i < n; ++i) ++starts[group(i) + 1];
  for (std::size_t g = 0; g < groups; ++g) starts[g + 1] += starts[g];
  // A separate copy moves forward as indexes are placed, so `starts` keeps the beginnings.
  std::vector<std::size_t> next(starts.begin(), starts.end() - 1);
  std::vector<std::uint32_t> order(n);
  for (std::size_t i = 0; i < n; ++i) order[next[group(i)]++] = static_cast<std::uint32_t>(i);
  return order;
}

// The `k`th index of an order ByGroup gave.
std::uint32_t At(const std::vector<std::uint32_t>& order, std::size_t k) {
  return order.empty() ? static_cast<std::uint32_t>(k) : order[k];
}

// What one rule found in one group: its median and spread.
struct ScoredGroup {
  OutlierRule rule;
  std::uint32_t group;  // department or concept index of the batch
  double median, spread;
};

// An employee beyond the limit in a scored group.
struct Flag {
  std::uint32_t employee;
  // An index rather than a pointer, because the list of scored groups can move in memory while it
  // grows.
  std::uint32_t scored;  // index into the scored groups
  double figure, score;
};

// Scores the members of one group, which `each(f)` calls f(employee,
// figure) with in order, and adds a flag for each beyond the limit.
// `most`: how many members there are at most.
template <typename Each>
void ScoreGroup(OutlierRule rule, std::uint32_t group, std::size_t most, Each each,
                std::vector<double>& values, std::vector<ScoredGroup>& scored,
                std::vector<Flag>& flags) {
  // `most` may exceed the real number, since `each` can skip members; this turns small groups away
  // before any work, and the size is tested again once the figures are collected.
  if (most < kMinGroup) return;
  values.clear();
  values.reserve(most);
  each([&](std::uint32_t, double v) { values.push_back(v); });
  if (values.size() < kMinGroup) return;
  // Spread overwrites its argument, so the figures are handed over and `each` supplies them a
  // second time for scoring. The reset that follows puts the moved-from vector back into a known
  // state for the next group.
  const GroupSpread s = Spread(std::move(values));
  values = {};
  // Without spread there is no scale to measure by, and the division below would be by zero.
  if (s.spread <= 0) return;
  bool any = false;
  each([&](std::uint32_t index, double value) {
    const double score = (value - s.median) / s.spread;
    // Figures on both sides of the median count, and one exactly at the limit is not flagged. With
    // median 100 and spread 10, a value of 150 scores 5 and one of 50 scores -5.
    if (std::fabs(score) <= kScoreLimit) return;
    // The group is recorded at its first flag only, so groups with nothing to report leave no
    // entry and the last index is this group's for all its flags.
    if (!any) scored.push_back({rule, group, s.median, s.spread});
    any = true;
    flags.push_back({index, static_cast<std::uint32_t>(scored.size() - 1), value, score});
  });
}

}  // namespace

GroupSpread Spread(std::vector<double> values) {
  GroupSpread s;
  if (values.empty()) return s;
  s.median = Median(values);
  double mean_deviation = 0;
  // From here on `values` holds the distances from the median, no longer the figures.
  for (double& v : values) {
    v = std::fabs(v - s.median);
    mean_deviation += v;
  }
  mean_deviation /= static_cast<double>(values.size());
  const double mad = Median(values);
  // When more than half the figures are equal, the median distance is 0 and the mean distance
  // still gives a scale: {1, 1, 1, 1, 11} has distances with median 0 and mean 2, so the spread is
  // about 2.51 and the 11 scores about 3.99.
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

// Two passes over the same days: the first adds up each department's records by weekday, the
// second judges each day against those sums. The result keeps the order of `p.days` and stops at
// `limit`, so a low limit drops the later entries.
std::vector<RareDay> RareDays(const BatchProfile& p, const std::string& first_day,
                              const std::string& last_day, std::size_t limit) {
  std::vector<std::int64_t> total(p.departments.size());
  std::vector<std::array<std::int64_t, 7>> by_weekday(p.departments.size());
  for (auto& w : by_weekday) w.fill(0);
  for (const DepartmentDay& d : p.days) {
    if (d.department >= total.size()) continue;
    total[d.department] += d.records;
    // A text that is not a date still counts in the department's total but in no weekday, and
    // can't be rare below.
    const int w = Weekday(d.date);
    if (w >= 0) by_weekday[d.department][static_cast<std::size_t>(w)] += d.records;
  }
  std::vector<RareDay> out;
  for (const DepartmentDay& d : p.days) {
    if (out.size() >= limit) break;
    if (d.department >= total.size()) continue;
    // Dates written YYYY-MM-DD sort as text in calendar order. An empty bound is not checked.
    const bool outside = (!first_day.empty() && d.date < first_day) ||
                         (!last_day.empty() && d.date > last_day);
    const int w = Weekday(d.date);
    // The share is the weekday's within the whole department, not the single day's: with 3 of 1000
    // records on Sundays, each of those Sundays is judged by 0.003. Departments with too few
    // records have no pattern to break.
    const bool rare = total[d.department] >= kMinPatternRecords && w >= 0 &&
                      static_cast<double>(by_weekday[d.department][static_cast<std::size_t>(w)]) <
                          kRareDayShare * static_cast<double>(total[d.department]);
    if (outside || rare) out.push_back({d.department, d.date});
  }
  return out;
}

// `before` and `comparison` may be null; the rules on changes and moved groups need both, and the
// others run without them.
Outliers FindOutliers(const BatchProfile& after, const ComparedProfile* before,
                      const BatchComparison* comparison,
                      const std::vector<RareDayEmployee>& rare_day_employees, std::size_t kept) {
  Outliers out;
  out.compared = comparison != nullptr;
  const std::size_t n = after.codes.size();
  std::vector<ScoredGroup> scored;
  std::vector<Flag> flags;
  std::vector<double> values;

  // The employees' totals in each department, and the changes of those
  // paid in both batches.
  std::vector<std::size_t> starts;
  {
    const std::vector<std::uint32_t> by_department =
        ByGroup(n, after.departments.size(),
                [&](std::size_t i) { return after.employee_departments[i]; }, starts);
    for (std::uint32_t d = 0; d < after.departments.size(); ++d) {
      ScoreGroup(
          OutlierRule::kValueInDepartment, d, starts[d + 1] - starts[d],
          [&](const auto& f) {
            for (std::size_t k = starts[d]; k < starts[d + 1]; ++k)
              f(At(by_department, k), after.values[At(by_department, k)]);
          },
          values, scored, flags);
    }
    for (std::uint32_t d = 0; comparison && before && d < after.departments.size(); ++d) {
      ScoreGroup(
          OutlierRule::kChangeInDepartment, d, starts[d + 1] - starts[d],
          [&](const auto& f) {
            for (std::size_t k = starts[d]; k < starts[d + 1]; ++k) {
              const std::uint32_t i = At(by_department, k);
              // `before` is indexed by this batch's employees. Those it did not pay are skipped,
              // or their whole value would count as a change.
              if (before->Paid(i)) f(i, after.values[i] - before->values[i]);
            }
          },
          values, scored, flags);
    }
  }

  // Each employee's value under each concept: an entry per employee, or
  // per employee and concept for those paid under several (none when no
  // one is: the entries are the employees).
  {
    // With n = 3 and employee 1 paid under two concepts, the entries become 0, 3, 4, 2: ids below
    // n are employees, and 3 and 4 stand for several[0] and several[1].
    std::vector<std::uint32_t> entries;  // employee i, or n + index into `several`
    if (!after.several.empty()) {
      entries.reserve(n);
      std::size_t k = 0;
      for (std::uint32_t i = 0; i < n; ++i) {
        if (after.employee_concepts[i] != kSeveralConcepts) {
          entries.push_back(i);
          continue;
        }
        // `k` only moves forward, so `several` has to be ordered by employee index; an entry out
        // of order would block the ones after it.
        for (; k < after.several.size() && after.several[k].employee == i; ++k)
          entries.push_back(static_cast<std::uint32_t>(n + k));
      }
    }
    // No entries means that each position is the employee's own index, which saves building the
    // list in the common case of one concept each.
    auto id_of = [&](std::size_t e) {
      return entries.empty() ? static_cast<std::uint32_t>(e) : entries[e];
    };
    const std::vector<std::uint32_t> by_concept =
        ByGroup(entries.empty() ? n : entries.size(), after.concepts.size(),
                [&](std::size_t e) {
                  const std::uint32_t id = id_of(e);
                  return id < n ? after.employee_concepts[id] : after.several[id - n].concept_at;
                },
                starts);
    for (std::uint32_t c = 0; c < after.concepts.size(); ++c) {
      ScoreGroup(
          OutlierRule::kValueInConcept, c, starts[c + 1] - starts[c],
          [&](const auto& f) {
            for (std::size_t m = starts[c]; m < starts[c + 1]; ++m) {
              const std::uint32_t id = id_of(At(by_concept, m));
              if (id < n) {
                f(id, after.values[id]);
              } else {
                // The flag carries the employee, not the entry, so one employee can collect flags
                // from several concepts.
                f(after.several[id - n].employee, after.several[id - n].value);
              }
            }
          },
          values, scored, flags);
    }
  }

  if (comparison && before) {
    // Groups whose total moved.
    auto moved = [&](const char* kind, const std::vector<GroupChange>& groups) {
      for (const GroupChange& g : groups) {
        MovedGroup m{kind, g.key, g.before, g.after, std::nullopt};
        // Dividing by the absolute value keeps the sign in line with the direction: from -200 to
        // -100 is +0.5. A total of 0 before leaves the share unset, and such a group is listed
        // only if it is new or gone.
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
    const auto i = after.codes.Find(r.employee);
    // Employees whose code is not in this batch are passed over.
    if (!i) continue;
    OutlierReason& d = days[*i];
    d.rule = OutlierRule::kDayOutsidePattern;
    d.group = after.departments[after.employee_departments[*i]].key;
    // Repeated entries for one employee add up their records and collect their dates in the same
    // reason.
    d.figure += static_cast<double>(r.records);
    // Flags lie strictly beyond the limit, so employees with only rare days rank behind all those
    // with a flag.
    d.score = kScoreLimit;
    d.dates.push_back(r.date);
  }

  // Each employee's flags together, by rule (department, concept, change),
  // each rule's groups in order.
  std::stable_sort(flags.begin(), flags.end(), [&](const Flag& x, const Flag& y) {
    // The merge and the binary search below both depend on flags being ordered by employee.
    if (x.employee != y.employee) return x.employee < y.employee;
    // Follows the order in which OutlierRule declares its values; changing that changes the order
    // of reasons with equal scores.
    return scored[x.scored].rule < scored[y.scored].rule;
  });
  std::vector<std::pair<double, std::uint32_t>> ranked;
  {
    std::size_t k = 0;
    auto d = days.begin();
    // Merges two lists ordered by employee, each turn using up all entries of the smaller index in
    // both, so nobody is ranked twice: flags for 2, 2, 5 and days for 5, 7 give 2, 5, 7.
    while (k < flags.size() || d != days.end()) {
      const std::uint32_t i =
          k < flags.size() && (d == days.end() || flags[k].employee <= d->first) ? flags[k].employee
                                                                                 : d->first;
      double distance = 0;
      for (; k < flags.size() && flags[k].employee == i; ++k)
        distance = std::max(distance, std::fabs(flags[k].score));
      if (d != days.end() && d->first == i) {
        distance = std::max(distance, kScoreLimit);
        ++d;
      }
      ranked.emplace_back(distance, i);
    }
  }
  // Counted before the list is cut, so the report can say how many were left out.
  out.employee_count = ranked.size();
  // The employees by distance (the largest |score|), then code.
  auto farther = [](const std::pair<double, std::uint32_t>& x,
                    const std::pair<double, std::uint32_t>& y) {
    // The index settles ties, so the result is the same on each run although neither sort used
    // below is stable.
    return x.first != y.first ? x.first > y.first : x.second < y.second;
  };
  // Only the part that is kept gets sorted; with `kept` at 0 the list ends up empty and the count
  // above remains.
  if (kept < ranked.size()) {
    std::partial_sort(ranked.begin(), ranked.begin() + static_cast<std::ptrdiff_t>(kept),
                      ranked.end(), farther);
    ranked.resize(kept);
  } else {
    std::sort(ranked.begin(), ranked.end(), farther);
  }

  for (const auto& [distance, i] : ranked) {
    EmployeeOutlier e;
    e.code.assign(after.codes[i]);
    e.department = after.departments[after.employee_departments[i]].key;
    e.value = after.values[i];
    // Left unset for someone the other batch did not pay, which differs from a value of 0.
    if (comparison && before && before->Paid(i)) e.before = before->values[i];
    e.distance = distance;
    auto first = std::lower_bound(flags.begin(), flags.end(), i,
                                  [](const Flag& f, std::uint32_t x) { return f.employee < x; });
    for (; first != flags.end() && first->employee == i; ++first) {
      const ScoredGroup& g = scored[first->scored];
      // The index means a concept or a department depending on the rule, so it must be looked up
      // in the matching list.
      const std::string& group = g.rule == OutlierRule::kValueInConcept
                                     ? after.concepts[g.group].key
                                     : after.departments[g.group].key;
      e.reasons.push_back({g.rule, group, first->figure, g.median, g.spread, first->score, {}});
    }
    if (const auto d = days.find(i); d != days.end()) e.reasons.push_back(d->second);
    // The strongest reason comes first whichever its direction; being stable, the sort leaves
    // equal scores in rule order, with the rare days after the flags.
    std::stable_sort(e.reasons.begin(), e.reasons.end(),
                     [](const OutlierReason& a, const OutlierReason& b) {
                       return std::fabs(a.score) > std::fabs(b.score);
                     });
    out.employees.push_back(std::move(e));
  }
  return out;
}

}  // namespace zorve::host
