// The records of one batch, read row by row as the database gives them
// (nothing is gathered in memory): each record, or totals per employee,
// concept, department or day computed by the database.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "host/db/connection.h"
#include "host/runtime/batch/batch.h"

namespace zorve::host {

// One NVN record as a listing shows it, UTF-8.
struct BatchRecord {
  double number = 0;  // CONSECUTIVO
  std::string employee, concept_code, department;
  std::string date;  // YYYY-MM-DD
  double quantity = 0, value = 0;
};

enum class RecordOrder {
  kNumber,        // CONSECUTIVO, as the run numbered them
  kLargestValue,  // VALOR from the largest, then CONSECUTIVO
};

// Calls `each` for the batch's records in `order`, at most `limit` of them
// (none: all). False on a database error (`err` set).
bool ForEachBatchRecord(Connection& db, const BatchKey& key, RecordOrder order,
                        std::optional<std::int64_t> limit,
                        const std::function<void(const BatchRecord&)>& each, ErrorState& err);

enum class BatchGrouping { kEmployee, kConcept, kDepartment, kDay };

// "employee", "concept", "department", "day".
std::string_view GroupingName(BatchGrouping by);

// The totals of the records that share one employee, concept, department
// or day.
struct BatchGroup {
  std::string key;             // the code, department or date (YYYY-MM-DD)
  std::string name;            // EMP.NOMBRE or CPT.DESCRIPCION; empty for the others
                               // or when the code is not in its table
  std::int64_t employees = 0;  // distinct employees
  std::int64_t records = 0;
  double quantity = 0, value = 0;  // sums
};

// Calls `each` for the batch's groups in order of their key. False on a
// database error (`err` set).
bool ForEachBatchGroup(Connection& db, const BatchKey& key, BatchGrouping by,
                       const std::function<void(const BatchGroup&)>& each, ErrorState& err);

}  // namespace zorve::host
