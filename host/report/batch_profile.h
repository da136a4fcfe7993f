// What the report needs of one batch: the totals per (employee, concept,
// department) and per (day, department). SQLite, which groups by sorting
// and whose rows cost little to read in the same process, gives the
// batch's range of NVN's primary key row by row, once, and the rows are
// added up here. PostgreSQL adds up each grouping in a parallel hash
// aggregate (one grouped query each; a GROUPING SETS query of both cannot
// run in parallel and is slower) and sends only the totals. Everything else
// the report shows (the totals per concept, department, employee and day,
// the comparison with another batch, the outliers) comes from these totals.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "host/db/connection.h"
#include "host/runtime/batch/batch.h"

namespace zorve::host {

// The records of one employee under one concept (UTF-8 codes).
struct EmployeeConcept {
  std::uint32_t employee = 0;    // index into BatchProfile::employees
  std::uint32_t concept_at = 0;  // index into BatchProfile::concepts
  std::int64_t records = 0;
  double value = 0;
};

struct EmployeeTotal {
  std::string code;
  std::uint32_t department = 0;  // index into BatchProfile::departments: where most of the value is
  std::int64_t records = 0;
  double value = 0;
};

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

struct BatchProfile {
  std::vector<EmployeeTotal> employees;  // in code order
  std::vector<GroupTotal> concepts;      // in code order
  std::vector<GroupTotal> departments;   // in code order
  std::vector<EmployeeConcept> pairs;    // by employee, then concept
  std::vector<DepartmentDay> days;       // by date, then department; only when asked
  std::int64_t records = 0;
  double value = 0;  // the concepts' totals added in their order

  // The index of a department's name; departments.size() when absent.
  std::uint32_t DepartmentIndex(const std::string& name) const;
};

// Reads the profile of batch `key`; `with_days` also reads the totals per
// day and department. False on a database error (`err` set).
bool ReadBatchProfile(Connection& db, const BatchKey& key, bool with_days, BatchProfile& profile,
                      ErrorState& err);

}  // namespace zorve::host
