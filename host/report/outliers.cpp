/*
 * Finds the employees of a batch whose figures stand far from those of their group, and sorts out
 * which of them a known cause accounts for. FindOutliers scores employees by department and by
 * concept, and their changes when there is a batch to compare with, then adds the rare days the
 * caller supplies. The findings are merged per employee, CauseFinder looks for one cause covering
 * all of them, and the ranked result is cut to the number wanted. Employees, departments and
 * concepts are handled as indexes into the BatchProfile until the end, where codes and keys are
 * filled in.
 */
#include "host/report/outliers.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <map>
#include <set>
#include <span>

namespace zorve::host {

namespace {

// Needs at least one value, and reorders the vector. nth_element puts the upper middle value at
// `mid` with nothing larger before it, so for an even count the lower middle value is the maximum
// of the front part. For {4, 1, 3, 2} mid is 2, upper is 3, the front's maximum is 2 and the
// median is 2.5.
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
  // The length check refuses a date followed by a time, which sscanf alone would accept. ok()
  // below refuses days that do not exist, such as 2026-02-30.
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
  if (groups == 1) {
    starts = {0, n};
    return {};
  }
  // A counting sort. Counts are stored one place to the right, so that the running sum turns them
  // into start positions. Groups 0, 1, 0 give counts {0, 2, 1}, then starts {0, 2, 3} and the
  // order 0, 2, 1.
  starts.assign(groups + 1, 0);
  for (std::size_t i = 0; i < n; ++i) ++starts[group(i) + 1];
  for (std::size_t g = 0; g < groups; ++g) starts[g + 1] += starts[g];
  // A copy to advance while placing, since the caller still needs the original starts to find each
  // group's range.
  std::vector<std::size_t> next(starts.begin(), starts.end() - 1);
  std::vector<std::uint32_t> order(n);
  for (std::size_t i = 0; i < n; ++i) order[next[group(i)]++] = static_cast<std::uint32_t>(i);
  return order;
}

// The `k`th index of an order ByGroup gave.
std::uint32_t At(const std::vector<std::uint32_t>& order, std::size_t k) {
  // An empty order stands for the indexes themselves, which spares a list of n entries when there
  // is one group.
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
  // An index rather than a pointer, because the vector of scored groups may move its elements as
  // it grows.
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
  // A cheap way out before any figure is gathered. `most` is an upper bound: for changes,
  // employees not paid in the batch compared are left out, so the real count is checked again
  // below.
  if (most < kMinGroup) return;
  values.clear();
  values.reserve(most);
  each([&](std::uint32_t, double v) { values.push_back(v); });
  if (values.size() < kMinGroup) return;
  // Spread overwrites its argument, so it takes the vector over and the second pass asks `each`
  // for the figures again. `each` must therefore give the same members both times. The assignment
  // below brings the moved-from vector back to a known empty state for the next group.
  const GroupSpread s = Spread(std::move(values));
  values = {};
  // With no spread there is nothing to divide by, and no member of the group is flagged.
  if (s.spread <= 0) return;
  bool any = false;
  each([&](std::uint32_t index, double value) {
    const double score = (value - s.median) / s.spread;
    // A score exactly at the limit is not flagged; every flag lies strictly beyond it.
    if (std::fabs(score) <= kScoreLimit) return;
    // The group is recorded at its first flag, so groups without one take no room. It is then the
    // last element, which is why size() - 1 is its index for all the flags of this call.
    if (!any) scored.push_back({rule, group, s.median, s.spread});
    any = true;
    flags.push_back({index, static_cast<std::uint32_t>(scored.size() - 1), value, score});
  });
}

// An employee that stands out, as ranked.
struct Ranked {
  bool explained;
  double distance;
  std::uint32_t employee;
  OutlierCause cause;
};

// Counts on kDaysOutside being the last enumerator. A cause added after it would fall outside the
// loops and the arrays of this size.
constexpr std::size_t kCauseCount = static_cast<std::size_t>(OutlierCause::kDaysOutside) + 1;

bool IsValueRule(OutlierRule rule) {
  return rule == OutlierRule::kValueInDepartment || rule == OutlierRule::kValueInConcept;
}

// Whether `cause` accounts for a reason of rule `rule` with score `score`.
bool Explains(OutlierCause cause, OutlierRule rule, double score) {
  switch (cause) {
    case OutlierCause::kStartedInPeriod:
      // Part of a period's pay can account for a figure that is too low, not for one that is too
      // high, hence the sign of the score.
      return rule != OutlierRule::kDayOutsidePattern && score < 0;
    case OutlierCause::kStartedInCompared:
      return rule == OutlierRule::kChangeInDepartment && score > 0;
    case OutlierCause::kNewConcept:
      // The sign does not matter here. A score against the others paid under the same concept is
      // not covered, so it keeps the employee unexplained.
      return rule == OutlierRule::kChangeInDepartment || rule == OutlierRule::kValueInDepartment;
    case OutlierCause::kDaysOutside:
      return rule == OutlierRule::kDayOutsidePattern;
    case OutlierCause::kNone:
      break;
  }
  return false;
}

// The causes that may explain each employee of a batch (outlier_causes.h).
class CauseFinder {
 public:
  // Keeps references and pointers to the profiles, which must outlive the finder. Without a
  // comparison `before` is ignored, even when given.
  CauseFinder(const BatchProfile& after, const ComparedProfile* before,
              const BatchComparison* comparison, const EmployeeFacts* facts)
      : after_(after), before_(comparison ? before : nullptr) {
    if (facts) {
      first_day_ = facts->first_day;
      compared_first_day_ = comparison ? facts->compared_first_day : "";
      // One entry per employee of the batch, an empty one where no start date is known. Without
      // facts the vector stays empty, which Applies checks before indexing.
      starts_.resize(after.codes.size());
      for (const EmployeeStart& s : facts->starts)
        if (const auto i = after.codes.Find(s.employee)) starts_[*i] = s.date;
    }
    if (comparison) {
      for (const GroupChange& g : comparison->concepts) {
        if (g.in_before || !g.in_after) continue;
        // The comparison knows concepts by key while employees hold indexes, so each new concept's
        // key is looked up once here and Applies can compare indexes.
        for (std::uint32_t c = 0; c < after.concepts.size(); ++c)
          if (after.concepts[c].key == g.key) new_concepts_.insert(c);
      }
    }
  }

  // The first cause that explains every one of employee `i`'s reasons.
  OutlierCause Find(std::uint32_t i, std::span<const Flag> flags,
                    const std::vector<ScoredGroup>& scored, bool on_rare_days) const {
    // Starts at 1 to pass over kNone. The order of the enumerators is the order of preference, so
    // reordering them changes which cause is reported.
    for (std::size_t c = 1; c < kCauseCount; ++c) {
      const auto cause = static_cast<OutlierCause>(c);
      if (!Applies(cause, i)) continue;
      // Of the causes, kDaysOutside alone explains a rare day, and it explains no scored rule. An
      // employee with both a rare day and a flag therefore stays unexplained.
      if (on_rare_days && !Explains(cause, OutlierRule::kDayOutsidePattern, kScoreLimit)) continue;
      // With no flags this is true, which is what lets an employee with nothing but rare days
      // reach kDaysOutside.
      const bool all = std::all_of(flags.begin(), flags.end(), [&](const Flag& f) {
        return Explains(cause, scored[f.scored].rule, f.score);
      });
      if (all) return cause;
    }
    return OutlierCause::kNone;
  }

  // What `cause` adds to the batch's total for employee `i` (not for days
  // outside the pattern: that is the value of the records of those days).
  double Effect(OutlierCause cause, std::uint32_t i, std::span<const Flag> flags,
                const std::vector<ScoredGroup>& scored) const {
    if (cause == OutlierCause::kStartedInPeriod) {
      // Against the median of the group where the value is farthest.
      const Flag* farthest = nullptr;
      // An employee may be flagged in the department and under a concept; the larger |score|
      // decides, so the shortfall is counted once. A value of 600 against a median of 1000 gives
      // -400. When the flags hold just a change, the difference from the batch compared is used
      // below.
      for (const Flag& f : flags)
        if (IsValueRule(scored[f.scored].rule) &&
            (!farthest || std::fabs(f.score) > std::fabs(farthest->score)))
          farthest = &f;
      if (farthest) return farthest->figure - scored[farthest->scored].median;
    }
    // Someone not paid in the batch compared adds their whole value.
    if (before_ && before_->Paid(i)) return after_.values[i] - before_->values[i];
    return after_.values[i];
  }

  // Adds the dates that describe `cause` for employee `i`.
  void Detail(OutlierCause cause, std::uint32_t i, std::vector<std::string>& into) const {
    if (cause == OutlierCause::kStartedInPeriod || cause == OutlierCause::kStartedInCompared) {
      into.push_back(starts_[i]);
    } else if (cause == OutlierCause::kNewConcept) {
      // The index is usable because Applies refuses this cause to an employee paid under several
      // concepts.
      into.push_back(after_.concepts[after_.employee_concepts[i]].key);
    }
  }

 private:
  bool Applies(OutlierCause cause, std::uint32_t i) const {
    // Dates are compared as text, which agrees with calendar order for YYYY-MM-DD.
    const std::string* start = starts_.empty() || starts_[i].empty() ? nullptr : &starts_[i];
    switch (cause) {
      case OutlierCause::kStartedInPeriod:
        return start && *start >= first_day_;
      case OutlierCause::kStartedInCompared:
        // The start must come before first_day_, so one date cannot meet both of the start-date
        // causes.
        return start && !compared_first_day_.empty() && *start >= compared_first_day_ &&
               *start < first_day_;
      case OutlierCause::kNewConcept:
        return after_.employee_concepts[i] != kSeveralConcepts &&
               new_concepts_.count(after_.employee_concepts[i]) != 0;
      case OutlierCause::kDaysOutside:
        return true;
      case OutlierCause::kNone:
        break;
    }
    return false;
  }

  const BatchProfile& after_;
  const ComparedProfile* before_;
  std::string first_day_, compared_first_day_;
  std::vector<std::string> starts_;  // by employee; empty: not known to start then
  std::set<std::uint32_t> new_concepts_;
};

// The dates or codes a cause's employees gave (Detail), as its detail:
// the codes apart by commas, the dates as their range.
std::string DetailText(OutlierCause cause, std::vector<std::string>& items) {
  // Sorting puts equal items side by side for unique and makes the first and last the ends of the
  // range. 2026-11-16, 2026-11-02, 2026-11-16 becomes "2026-11-02 to 2026-11-16".
  std::sort(items.begin(), items.end());
  items.erase(std::unique(items.begin(), items.end()), items.end());
  if (items.empty()) return "";
  if (cause == OutlierCause::kStartedInPeriod || cause == OutlierCause::kStartedInCompared)
    return items.size() == 1 ? items.front() : items.front() + " to " + items.back();
  std::string out;
  for (const std::string& c : items) out += (out.empty() ? "" : ", ") + c;
  return out;
}

}  // namespace

// Takes a copy because the values are replaced by their distances from the median. An empty input
// gives the default GroupSpread.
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
  // The larger of two measures is kept. For {1, 2, 3, 4, 10} the median is 3 and the distances are
  // 2, 1, 0, 1, 7: their median is 1 and their mean 2.2, so the spread is about 2.76. When more
  // than half the values are equal the median distance is 0, and the mean still tells that some
  // differ.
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

// Works in two passes: the first adds up each department's records, in total and by weekday, and
// the second tests every date against those sums. The sums must be complete before any date can be
// judged.
std::vector<RareDay> RareDays(const BatchProfile& p, const std::string& first_day,
                              const std::string& last_day, std::size_t limit) {
  std::vector<std::int64_t> total(p.departments.size());
  std::vector<std::array<std::int64_t, 7>> by_weekday(p.departments.size());
  for (auto& w : by_weekday) w.fill(0);
  for (const DepartmentDay& d : p.days) {
    if (d.department >= total.size()) continue;
    total[d.department] += d.records;
    const int w = Weekday(d.date);
    // A date that cannot be read counts in the department's total but under no weekday.
    if (w >= 0) by_weekday[d.department][static_cast<std::size_t>(w)] += d.records;
  }
  std::vector<RareDay> out;
  for (const DepartmentDay& d : p.days) {
    // The cut follows the order of p.days, so a result of exactly `limit` days does not tell
    // whether there were more.
    if (out.size() >= limit) break;
    if (d.department >= total.size()) continue;
    // Compares as text, and an empty bound switches its side of the test off. A day outside the
    // period is reported however few records the department has.
    const bool outside = (!first_day.empty() && d.date < first_day) ||
                         (!last_day.empty() && d.date > last_day);
    const int w = Weekday(d.date);
    // Judged by the weekday's share over all dates, not by the single date, so every date on a
    // rare weekday is listed. Departments with too few records have no pattern to break.
    const bool rare = total[d.department] >= kMinPatternRecords && w >= 0 &&
                      static_cast<double>(by_weekday[d.department][static_cast<std::size_t>(w)]) <
                          kRareDayShare * static_cast<double>(total[d.department]);
    if (outside || rare) out.push_back({d.department, d.date});
  }
  return out;
}

// `before`, `comparison` and `facts` may be null; changes and moved groups need both of the first
// two. The rare days are taken as given and not tested again. Scoring comes first, then the merge
// per employee, then ranking, because the causes' totals have to cover everyone before the list is
// cut.
Outliers FindOutliers(const BatchProfile& after, const ComparedProfile* before,
                      const BatchComparison* comparison,
                      const std::vector<RareDayEmployee>& rare_day_employees, std::size_t kept,
                      const EmployeeFacts* facts) {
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
    // The block releases this order before the entries by concept are built; `starts` is shared
    // and refilled there.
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
              // Employees absent from the batch compared have no change to score, so a group may
              // give fewer figures than its size.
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
    // For n = 3, with employee 1 paid under two concepts, the entries are 0, 3, 4, 2: ids below 3
    // are employees, while 3 and 4 stand for several[0] and several[1].
    std::vector<std::uint32_t> entries;  // employee i, or n + index into `several`
    if (!after.several.empty()) {
      entries.reserve(n);
      std::size_t k = 0;
      for (std::uint32_t i = 0; i < n; ++i) {
        if (after.employee_concepts[i] != kSeveralConcepts) {
          entries.push_back(i);
          continue;
        }
        // k goes on from where the previous employee ended, which relies on `several` being
        // ordered by employee.
        for (; k < after.several.size() && after.several[k].employee == i; ++k)
          entries.push_back(static_cast<std::uint32_t>(n + k));
      }
    }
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
              // Two steps: At gives a position among the entries, and id_of turns that into an
              // employee or a place in `several`.
              const std::uint32_t id = id_of(At(by_concept, m));
              if (id < n) {
                f(id, after.values[id]);
              } else {
                // The value under this one concept is scored, not the employee's total, and the
                // same employee can be flagged under several concepts.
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
        // Dividing by the absolute value keeps the sign of the movement even for a negative total:
        // from -100 to -50 is +0.5. A total of 0 before leaves the share unset, and such a group
        // is listed just when it is new or gone.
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
  std::map<std::uint32_t, double> day_values;
  for (const RareDayEmployee& r : rare_day_employees) {
    // A code the batch does not know is passed over.
    const auto i = after.codes.Find(r.employee);
    if (!i) continue;
    OutlierReason& d = days[*i];
    d.rule = OutlierRule::kDayOutsidePattern;
    d.group = after.departments[after.employee_departments[*i]].key;
    // Records are added over all of the employee's rare days, so here the figure is a count and
    // not a value.
    d.figure += static_cast<double>(r.records);
    // Set to the limit itself, which ranks a rare day just below every scored flag.
    d.score = kScoreLimit;
    d.dates.push_back(r.date);
    day_values[*i] += r.value;
  }

  // Each employee's flags together, by rule (department, concept, change),
  // each rule's groups in order.
  std::stable_sort(flags.begin(), flags.end(), [&](const Flag& x, const Flag& y) {
    // The merge and the binary search below both rely on this order by employee.
    if (x.employee != y.employee) return x.employee < y.employee;
    return scored[x.scored].rule < scored[y.scored].rule;
  });
  const CauseFinder causes(after, before, comparison, facts);
  std::vector<CauseGroup> groups(kCauseCount);
  std::vector<std::vector<std::string>> dates(kCauseCount);
  std::vector<Ranked> ranked;
  {
    std::size_t k = 0;
    auto d = days.begin();
    while (k < flags.size() || d != days.end()) {
      // Merges two sequences sorted by employee, the flags and the map of rare days, by taking the
      // smaller index next. An employee found in both is handled in a single round and ranked
      // once.
      const std::uint32_t i =
          k < flags.size() && (d == days.end() || flags[k].employee <= d->first) ? flags[k].employee
                                                                                 : d->first;
      const std::size_t first = k;
      double distance = 0;
      for (; k < flags.size() && flags[k].employee == i; ++k)
        distance = std::max(distance, std::fabs(flags[k].score));
      const bool on_rare_days = d != days.end() && d->first == i;
      if (on_rare_days) {
        distance = std::max(distance, kScoreLimit);
        ++d;
      }
      // Empty for an employee who has rare days and no flag.
      const std::span<const Flag> own(flags.data() + first, k - first);
      const OutlierCause cause = causes.Find(i, own, scored, on_rare_days);
      if (cause != OutlierCause::kNone) {
        CauseGroup& g = groups[static_cast<std::size_t>(cause)];
        g.cause = cause;
        ++g.employees;
        // The cause kDaysOutside is found just for employees with rare days, so the lookup meets
        // an existing entry.
        g.effect += cause == OutlierCause::kDaysOutside ? day_values[i]
                                                        : causes.Effect(cause, i, own, scored);
        if (g.examples.size() < kCauseExamples) g.examples.emplace_back(after.codes[i]);
        causes.Detail(cause, i, dates[static_cast<std::size_t>(cause)]);
      }
      ranked.push_back({cause != OutlierCause::kNone, distance, i, cause});
    }
  }
  for (std::size_t c = 0; c < groups.size(); ++c) {
    if (groups[c].employees == 0) continue;
    groups[c].detail = DetailText(groups[c].cause, dates[c]);
    out.causes.push_back(std::move(groups[c]));
  }
  // Both counts are taken before the list is cut, so they cover every employee that stands out.
  out.employee_count = ranked.size();
  out.unexplained_count = static_cast<std::size_t>(
      std::count_if(ranked.begin(), ranked.end(), [](const Ranked& x) { return !x.explained; }));
  // The unexplained first, then the explained, each by distance (the
  // largest |score|), then code.
  auto farther = [](const Ranked& x, const Ranked& y) {
    if (x.explained != y.explained) return !x.explained;
    // The index settles ties, which makes the order, and the choice of who is kept, the same on
    // each run.
    return x.distance != y.distance ? x.distance > y.distance : x.employee < y.employee;
  };
  if (kept < ranked.size()) {
    // Orders no more than the places wanted; the rest stay unsorted and are dropped by resize.
    std::partial_sort(ranked.begin(), ranked.begin() + static_cast<std::ptrdiff_t>(kept),
                      ranked.end(), farther);
    ranked.resize(kept);
  } else {
    std::sort(ranked.begin(), ranked.end(), farther);
  }

  for (const Ranked& x : ranked) {
    const std::uint32_t i = x.employee;
    EmployeeOutlier e;
    e.cause = x.cause;
    e.code.assign(after.codes[i]);
    e.department = after.departments[after.employee_departments[i]].key;
    e.value = after.values[i];
    if (comparison && before && before->Paid(i)) e.before = before->values[i];
    e.distance = x.distance;
    // Finds the employee's first flag by binary search, since ranking has left the employees in
    // another order than the flags.
    auto first = std::lower_bound(flags.begin(), flags.end(), i,
                                  [](const Flag& f, std::uint32_t x) { return f.employee < x; });
    for (; first != flags.end() && first->employee == i; ++first) {
      const ScoredGroup& g = scored[first->scored];
      // The group number is a concept's index under one rule and a department's under the others,
      // so the rule has to choose the list.
      const std::string& group = g.rule == OutlierRule::kValueInConcept
                                     ? after.concepts[g.group].key
                                     : after.departments[g.group].key;
      e.reasons.push_back({g.rule, group, first->figure, g.median, g.spread, first->score, {}});
    }
    if (const auto d = days.find(i); d != days.end()) e.reasons.push_back(d->second);
    std::stable_sort(e.reasons.begin(), e.reasons.end(),
                     [](const OutlierReason& a, const OutlierReason& b) {
                       // Largest |score| first. Flags all exceed the limit, so the rare-day
                       // reason, which equals it, comes last; ties between flags keep the order of
                       // the rules.
                       return std::fabs(a.score) > std::fabs(b.score);
                     });
    out.employees.push_back(std::move(e));
  }
  return out;
}

}  // namespace zorve::host
