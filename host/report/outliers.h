// What stands out in a batch, by rules that a group's ordinary spread does
// not set off:
//
// - An employee's value far from their group's: the robust score of a
//   value x in a group is (x - median) / spread, where the spread is the
//   larger of 1.4826 times the median absolute deviation from the median
//   and 1.2533 times the mean absolute deviation (each the standard
//   deviation for normally spread values). The median deviation keeps one
//   extreme value from hiding the others; the mean deviation keeps a group
//   whose values fall on a few levels (an amount table's tiers), where the
//   median deviation is 0 or tiny, from setting off whole levels. A value
//   stands out when its
//   score is beyond kScoreLimit (3.5) either way, in a group of at least
//   kMinGroup (5) values that are not all alike. The groups: the
//   employees' totals in each department; each employee's value under a
//   concept among that concept's; and, against another batch, the change
//   of the employees paid in both, in each department.
// - An employee paid on a day outside the department's pattern: a day of
//   the week that holds under kRareDayShare (2%) of the department's
//   records, in a department of at least kMinPatternRecords (50) records;
//   or a day outside the period.
// - A concept or department whose total moved by more than kMovedShare
//   (25%) of its total before, or that is new or gone, against another
//   batch.
//
// Employees who stand out for a reason the batch's inputs tell (a start
// date inside the period or the period compared, a concept new since the
// batch compared, days outside the pattern) are grouped by that cause
// (outlier_causes.h); the others are ranked by their largest score (by how
// far they are from their group). Nothing is listed when nothing stands
// out.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "host/report/batch_comparison.h"
#include "host/report/batch_profile.h"
#include "host/report/outlier_causes.h"

namespace zorve::host {

inline constexpr double kScoreLimit = 3.5;
inline constexpr std::size_t kMinGroup = 5;
inline constexpr double kRareDayShare = 0.02;
inline constexpr std::int64_t kMinPatternRecords = 50;
inline constexpr double kMovedShare = 0.25;

// Median and spread of a group (see above); spread 0: all alike.
struct GroupSpread {
  double median = 0, spread = 0;
};
GroupSpread Spread(std::vector<double> values);

enum class OutlierRule { kValueInDepartment, kValueInConcept, kChangeInDepartment, kDayOutsidePattern };

// "value in department", "value in concept", "change in department",
// "day outside pattern".
const char* RuleName(OutlierRule rule);

struct OutlierReason {
  OutlierRule rule;
  std::string group;  // the department or concept
  double figure = 0;  // the employee's value or change; records on the days
  double median = 0, spread = 0, score = 0;
  std::vector<std::string> dates;  // kDayOutsidePattern: the days, YYYY-MM-DD
};

struct EmployeeOutlier {
  std::string code, department;
  double value = 0;                 // in the batch
  std::optional<double> before;     // in the batch compared, when paid there
  std::vector<OutlierReason> reasons;  // largest score first
  double distance = 0;              // the largest |score| (day rules count as kScoreLimit)
  OutlierCause cause = OutlierCause::kNone;  // what explains every one of its reasons
};

struct MovedGroup {
  std::string kind;  // "concept" or "department"
  std::string key;
  double before = 0, after = 0;
  std::optional<double> share;  // (after - before) / before; none when new
};

struct Outliers {
  // Those no cause explains by distance, largest first (in code order when
  // alike), then those a cause explains, the same way: the first `kept`
  // (FindOutliers) of the `employee_count` that stand out.
  std::vector<EmployeeOutlier> employees;
  std::size_t employee_count = 0;
  std::size_t unexplained_count = 0;  // of employee_count, those no cause explains
  std::vector<CauseGroup> causes;     // in the order of OutlierCause, each with employees
  std::vector<MovedGroup> moved;           // concepts, then departments, in code order
  bool compared = false;                   // whether another batch was looked at
};

// A department's records on a day of the week that is rare for it: the
// employees paid then, read by the caller (see RareDays).
struct RareDay {
  std::uint32_t department = 0;
  std::string date;
};

// The (department, day) pairs of `p` (read with its days) outside the
// department's pattern or the period [first_day, last_day] (either empty:
// not known), at most `limit`.
std::vector<RareDay> RareDays(const BatchProfile& p, const std::string& first_day,
                              const std::string& last_day, std::size_t limit = 20);

// An employee paid on a rare day, with what they were paid then.
struct RareDayEmployee {
  std::string employee, date;
  std::int64_t records = 0;
  double value = 0;
};

// `facts`: what the inputs tell of the employees (none: no cause is
// looked for).
Outliers FindOutliers(const BatchProfile& after, const ComparedProfile* before,
                      const BatchComparison* comparison,
                      const std::vector<RareDayEmployee>& rare_day_employees,
                      std::size_t kept = static_cast<std::size_t>(-1),
                      const EmployeeFacts* facts = nullptr);

}  // namespace zorve::host
