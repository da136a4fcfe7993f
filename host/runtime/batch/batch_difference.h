// The difference between two states of one batch, per employee and
// concept: what a run that replaces the batch would add, remove and change.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "host/db/connection.h"
#include "host/runtime/batch/batch.h"

namespace zorve::host {

struct Tally {
  std::int64_t records = 0;
  double value = 0;
};

// The batch's records per (employee, concept), UTF-8 as NVN stores them.
using BatchTallies = std::map<std::pair<std::string, std::string>, Tally>;

bool TallyBatch(Connection& db, const BatchKey& key, BatchTallies& tallies,
                ErrorState& err);

enum class Change { kAdded, kRemoved, kChanged };

struct ChangeRow {
  std::string employee, concept_code;
  Change change;
  Tally before, after;  // `before` empty for an added pair, `after` for a removed one
};

struct BatchDifference {
  std::vector<ChangeRow> rows;  // by employee, then concept
  Tally added, removed;         // the records of added and of removed pairs
  std::int64_t changed = 0;     // pairs whose records or value changed
  Tally changed_before, changed_after;
  std::int64_t unchanged = 0;   // pairs alike in both
  Tally total_before, total_after;
};

// A pair changed when its number of records or its value differs (values
// within a billionth of each other are alike).
BatchDifference CompareBatches(const BatchTallies& before,
                               const BatchTallies& after);

}  // namespace zorve::host
