// Causes that explain why an employee stands out (outliers.h), told by the
// batch's own inputs rather than guessed from the figures:
//
// - "started in the period": the employee's start date (EMP.FECHA_INGRESO)
//   falls inside the period, so they are paid for part of it; explains a
//   value below their group's median (and a change down).
// - "started in the period compared": the start date falls inside the
//   period of the batch compared with, so they were paid for part of that
//   one and for the whole of this one; explains a change up.
// - "paid under a new concept": the employee's concept had no records in
//   the batch compared; explains their change.
// - "paid on days outside the pattern": explains the day rule.
//
// An employee takes the first cause (in that order) that explains every
// one of their reasons; one with a reason no cause explains stays
// unexplained, listed by score. The effect of a cause on the batch's total
// is, added over its employees: the value less their group's median
// (started in the period), the change since the batch compared (started
// then, new concept), the value of the records on those days.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace zorve::host {

enum class OutlierCause { kNone, kStartedInPeriod, kStartedInCompared, kNewConcept, kDaysOutside };

// "started in the period", "started in the period compared", "paid under a
// new concept", "paid on days outside the pattern"; "" for kNone.
const char* CauseName(OutlierCause cause);

// Employees named at most as a cause's examples.
inline constexpr std::size_t kCauseExamples = 3;

struct CauseGroup {
  OutlierCause cause = OutlierCause::kNone;
  // The start dates ("2026-11-16", or "2026-11-02 to 2026-11-16"), or the
  // new concepts' codes ("PRC, PRX"); empty for days outside the pattern.
  std::string detail;
  std::size_t employees = 0;
  double effect = 0;  // on the batch's total (see above)
  std::vector<std::string> examples;  // the first kCauseExamples, in code order
};

// An employee's start date.
struct EmployeeStart {
  std::string employee, date;  // EMP.CODIGO, YYYY-MM-DD
};

// What the inputs tell of the batch's employees.
struct EmployeeFacts {
  std::string first_day;           // the period's first day (YYYY-MM-DD)
  std::string compared_first_day;  // the first day of the period compared; empty: none
  // The employees whose start date falls from compared_first_day (else
  // first_day) to the period's last day.
  std::vector<EmployeeStart> starts;
};

}  // namespace zorve::host
