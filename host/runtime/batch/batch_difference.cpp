/*
 * Tallies a batch in the database by employee and concept, then compares two such tallies in
 * memory. Both maps are sorted by the same pair, so one merge walk finds the added, removed and
 * shared pairs, in key order and without lookups.
 */
#include "host/runtime/batch/batch_difference.h"

#include <cmath>
#include <memory>

#include "host/db/value_cast.h"

namespace zorve::host {

namespace {

// Record counts must match exactly; the value tolerance is relative above 1 and absolute below.
// For 2,000,000 it is 0.002, so a gap of 0.001 is alike and one of 0.01 a change.
bool Alike(const Tally& a, const Tally& b) {
  const double scale = std::max({1.0, std::fabs(a.value), std::fabs(b.value)});
  return a.records == b.records && std::fabs(a.value - b.value) <= 1e-9 * scale;
}

void Add(Tally& to, const Tally& t) {
  to.records += t.records;
  to.value += t.value;
}

}  // namespace

bool TallyBatch(Connection& db, const BatchKey& key, BatchTallies& tallies,
                ErrorState& err) {
  const std::string sql = "SELECT EMPLEADO, CONCEPTO, COUNT(*), SUM(VALOR) FROM NVN" +
                          BatchCondition(db) + " GROUP BY EMPLEADO, CONCEPTO";
  // Comes before the SELECT is prepared and run, so that the setting already governs its plan.
  if (!PlanBatchRead(db, {&key, 1}, err)) return false;
  std::unique_ptr<Statement> st = db.Prepare(sql, err);
  if (!st || !st->Run(BatchValues(key), err)) return false;
  tallies.clear();
  while (st->Step(err)) {
    Tally& t = tallies[{TextOf(st->Column(0)), TextOf(st->Column(1))}];
    t.records += IntOf(st->Column(2));
    t.value += RealOf(st->Column(3));
  }
  if (!err.ok()) return false;
  st.reset();
  return EndBatchRead(db, err);
}

BatchDifference CompareBatches(const BatchTallies& before,
                               const BatchTallies& after) {
  BatchDifference d;
  auto b = before.begin();
  auto a = after.begin();
  while (b != before.end() || a != after.end()) {
    // Keys ascend, so a `before` key below the current `after` key cannot turn up later in
    // `after`. The end tests come first to keep an ended iterator from being read.
    if (a == after.end() || (b != before.end() && b->first < a->first)) {
      d.rows.push_back({b->first.first, b->first.second, Change::kRemoved, b->second, {}});
      Add(d.removed, b->second);
      Add(d.total_before, b->second);
      ++b;
    } else if (b == before.end() || a->first < b->first) {
      d.rows.push_back({a->first.first, a->first.second, Change::kAdded, {}, a->second});
      Add(d.added, a->second);
      Add(d.total_after, a->second);
      ++a;
    } else {
      // Totals take in unchanged pairs too, which get no row.
      Add(d.total_before, b->second);
      Add(d.total_after, a->second);
      if (Alike(b->second, a->second)) {
        ++d.unchanged;
      } else {
        d.rows.push_back({a->first.first, a->first.second, Change::kChanged,
                          b->second, a->second});
        ++d.changed;
        Add(d.changed_before, b->second);
        Add(d.changed_after, a->second);
      }
      ++a;
      ++b;
    }
  }
  return d;
}

}  // namespace zorve::host
