// A batch against another: by default the batch of the same payroll type
// and class in the period before (the latest earlier period, by year,
// month and period code, that has records in NVN; of its batches the one
// with this batch's code, else the one of the highest code). Totals per
// concept and department before and after, and each employee's change.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "host/db/connection.h"
#include "host/report/batch_profile.h"
#include "host/runtime/batch/batch.h"

namespace zorve::host {

// Finds the batch to compare `key` with: of the period `period` (its
// tipo, clase, ano, mes and prd; its envio when not empty), or of the
// period before `key`'s when `period` is empty. `found` false: there is
// none (no earlier period with records, or the period given has none).
bool FindComparedBatch(Connection& db, const BatchKey& key, const std::optional<BatchKey>& period,
                       BatchKey& other, bool& found, ErrorState& err);

struct GroupChange {
  std::string key;
  std::int64_t records_before = 0, records_after = 0;
  double before = 0, after = 0;
  bool in_before = false, in_after = false;
  double change() const { return after - before; }
};

enum class EmployeeChangeKind { kChanged, kUnchanged, kAppeared, kDisappeared };

// "changed", "unchanged", "appeared", "disappeared".
const char* ChangeKindName(EmployeeChangeKind kind);

struct EmployeeChange {
  std::string code, department;  // the department after (before for one who disappeared)
  double before = 0, after = 0;
  EmployeeChangeKind kind = EmployeeChangeKind::kUnchanged;
  // Why, as the inputs now tell it (ReadBatchReport, for the first of
  // those who disappear): "excluded (EMP.EXCLUIDO)", "no longer in EMP",
  // "now of payroll 01/EMP"; empty when they tell nothing.
  std::string why;
  double change() const { return after - before; }
};

// Employees listed at most in BatchComparison::largest_changes.
inline constexpr std::size_t kLargestChanges = 20;

struct BatchComparison {
  BatchKey other;
  std::vector<GroupChange> concepts, departments;  // in code order
  double before = 0, after = 0;
  std::int64_t records_before = 0, records_after = 0;
  // Employees of either batch (values within a billionth of each other
  // are alike).
  std::int64_t changed = 0, unchanged = 0, appeared = 0, disappeared = 0;
  // The changed employees of the largest changes, largest first (in code
  // order when alike), at most kLargestChanges.
  std::vector<EmployeeChange> largest_changes;
  // The employees who appear and who disappear, in code order, at most
  // `listed` (CompareProfiles) of each.
  std::vector<EmployeeChange> appear, disappear;
};

BatchComparison CompareProfiles(const BatchKey& other, const ComparedProfile& before,
                                const BatchProfile& after,
                                std::size_t listed = static_cast<std::size_t>(-1));

// Calls `each` for every employee of either batch, in code order.
void ForEachEmployeeChange(const ComparedProfile& before, const BatchProfile& after,
                           const std::function<void(const EmployeeChange&)>& each);

// "2026-10 period 01, batch 01" (the type and class are those of the batch
// compared).
std::string ComparedName(const BatchKey& other);

}  // namespace zorve::host
