// What the report needs of one batch, and of the batch it is compared
// with: the totals per employee, concept and department, and per day and
// department. The records are read in employee order, grouped by employee,
// concept and department (PostgreSQL, in parallel hash aggregates, both
// batches in one query; SQLite, the batch's range of NVN's primary key row
// by row, as a run wrote it in employee order), so that each employee's
// totals are closed as soon as the next employee's start and nothing of
// the records is held: a million employees take a few tens of bytes each.
// Everything else the report shows (the totals per concept, department,
// employee and day, the comparison with another batch, the outliers) comes
// from these totals.
#pragma once

#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "host/db/connection.h"
#include "host/runtime/batch/batch.h"

namespace zorve::host {

// Employee codes in code order (trailing blanks ignored, as the databases
// compare them), stored end to end: while they all have one length, with
// nothing else.
class EmployeeCodes {
 public:
  std::size_t size() const { return count_; }
  bool empty() const { return count_ == 0; }
  std::string_view operator[](std::size_t i) const {
    if (ends_.empty()) return std::string_view(chars_).substr(i * width_, width_);
    const std::uint32_t start = i == 0 ? 0 : ends_[i - 1];
    return std::string_view(chars_).substr(start, ends_[i] - start);
  }
  void Add(std::string_view code);
  // The index of `code`; none when absent.
  std::optional<std::uint32_t> Find(std::string_view code) const;

 private:
  std::string chars_;
  std::size_t count_ = 0, width_ = 0;  // width_: the length of each while ends_ is empty
  std::vector<std::uint32_t> ends_;    // where each ends, once they differ in length
};

// Code order of employee codes: byte by byte (UTF-8, so by code point),
// trailing blanks ignored.
int CompareCodes(std::string_view a, std::string_view b);

struct GroupTotal {
  std::string key;             // concept code or department (UTF-8)
  std::int64_t employees = 0;  // distinct employees
  std::int64_t records = 0;
  double value = 0;
};

// The records of one department on one day.
struct DepartmentDay {
  std::string date;  // YYYY-MM-DD
  std::uint32_t department = 0;
  std::int64_t records = 0;
  double value = 0;
};

// The value of one employee under one concept, for an employee paid under
// several (the others' is their total).
struct EmployeeConcept {
  std::uint32_t employee = 0;    // index into BatchProfile::codes
  std::uint32_t concept_at = 0;  // index into BatchProfile::concepts
  double value = 0;
};

inline constexpr std::uint32_t kSeveralConcepts = std::numeric_limits<std::uint32_t>::max();

struct BatchProfile {
  // The employees, in code order, and for each: their total value, the
  // department where most of it is (index into `departments`) and the
  // concept they are paid under (index into `concepts`; kSeveralConcepts:
  // see `several`).
  EmployeeCodes codes;
  std::vector<double> values;
  std::vector<std::uint32_t> employee_departments;
  std::vector<std::uint32_t> employee_concepts;
  std::vector<EmployeeConcept> several;  // by employee, then concept
  std::vector<GroupTotal> concepts;      // in code order
  std::vector<GroupTotal> departments;   // in code order
  std::vector<DepartmentDay> days;       // by date, then department; only when asked
  std::int64_t records = 0;
  double value = 0;  // the concepts' totals added in their order

  // The index of a department's name; departments.size() when absent.
  std::uint32_t DepartmentIndex(const std::string& name) const;
};

// An employee of the batch compared with that the profile's batch does not
// pay.
struct GoneEmployee {
  std::string code, department;  // where most of their value was
  double value = 0;
};

// The batch compared with, seen from the profile's batch: its totals per
// concept and department, and each employee's value there.
struct ComparedProfile {
  std::vector<GroupTotal> concepts, departments;  // in code order
  std::int64_t records = 0;
  double value = 0;
  // By the profile's employee: whether paid there, and the value.
  std::vector<bool> paid;
  std::vector<double> values;
  std::vector<GoneEmployee> gone;  // in code order

  // Whether the profile's employee `i` was paid there (none is when no
  // batch was read).
  bool Paid(std::size_t i) const { return i < paid.size() && paid[i]; }
};

// Reads the profile of batch `key` (`with_days`: also the totals per day
// and department) and, when `other` is given, the batch `other` as
// compared with it into `before`. False on a database error (`err` set).
bool ReadBatchProfile(Connection& db, const BatchKey& key, bool with_days, BatchProfile& profile,
                      const BatchKey* other, ComparedProfile* before, ErrorState& err);

// The same with only the totals per concept and department and of the
// batch (no employees, no distinct counts: GroupTotal::employees stays 0),
// added up in the order the database gives the records.
bool ReadGroupTotals(Connection& db, const BatchKey& key, BatchProfile& profile,
                     const BatchKey* other, ComparedProfile* before, ErrorState& err);

}  // namespace zorve::host
