#include "host/report/batch_comparison.h"

#include <fmt/core.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <memory>

#include "host/db/value_cast.h"

namespace zorve::host {

namespace {

// Runs `sql` with `params` and gives its first row's columns as text;
// `found` false when it has no row (or its first column is NULL).
bool FirstRow(Connection& db, const std::string& sql, const std::vector<Value>& params,
              std::vector<std::string>& row, bool& found, ErrorState& err) {
  std::unique_ptr<Statement> st = db.Prepare(sql, StatementKind::kBuiltQuery, err);
  if (!st || !st->Run(params, err)) return false;
  found = false;
  if (st->Step(err)) {
    // An aggregate such as MAX over no records still yields one row, holding NULL, so a row alone
    // does not prove that something was found.
    found = !std::holds_alternative<std::monostate>(st->Column(0));
    row.clear();
    for (int i = 0; i < st->ColumnCount(); ++i) row.push_back(TextOf(st->Column(i)));
    // The remaining rows are read out so that an error arising after the first one still reaches
    // `err`.
    while (st->Step(err)) {
    }
  }
  return err.ok();
}

// The tolerance is relative, with a floor of 1e-9 for amounts below 1: at 2,000,000 a difference
// of up to 0.002 counts as equal. It absorbs rounding from sums added up in a different order.
bool Alike(double a, double b) {
  return std::fabs(a - b) <= 1e-9 * std::max({1.0, std::fabs(a), std::fabs(b)});
}

// A full outer join by key: a group present on one side only keeps zeros and a false flag on the
// other. The map also gives the result its code order.
std::vector<GroupChange> CompareGroups(const std::vector<GroupTotal>& before,
                                       const std::vector<GroupTotal>& after) {
  std::map<std::string, GroupChange> by_key;
  for (const GroupTotal& g : before) {
    GroupChange& c = by_key[g.key];
    c.key = g.key;
    c.in_before = true;
    c.records_before = g.records;
    c.before = g.value;
  }
  for (const GroupTotal& g : after) {
    GroupChange& c = by_key[g.key];
    c.key = g.key;
    c.in_after = true;
    c.records_after = g.records;
    c.after = g.value;
  }
  std::vector<GroupChange> out;
  for (auto& [k, c] : by_key) out.push_back(std::move(c));
  return out;
}

}  // namespace

bool FindComparedBatch(Connection& db, const BatchKey& key, const std::optional<BatchKey>& period,
                       BatchKey& other, bool& found, ErrorState& err) {
  found = false;
  other = key;
  const std::string p1 = db.Placeholder(1), p2 = db.Placeholder(2);
  std::vector<std::string> row;
  if (period) {
    other = *period;
  } else {
    // The latest earlier period: the last entry of the primary key before
    // this period's, found by three seeks, each to the end of a range whose
    // last column is bounded (an earlier period of the same month, else an
    // earlier month of the same year, else an earlier year) and taken in
    // that order. A bound on the three columns at once would be read from
    // the end of the type's and class's range, through every record of
    // this period and of those after it.
    const std::string head = "SELECT ANO, MES, PRD FROM NVN WHERE TIPO_NOM = " + p1 +
                             " AND CLASE_NOM = " + p2 + " AND ";
    const std::string ano = db.Placeholder(3), mes = db.Placeholder(4), prd = db.Placeholder(5);
    auto seek = [&](int rank, const std::string& bound, const std::string& order) {
      return "SELECT " + std::to_string(rank) + " AS N, ANO, MES, PRD FROM (" + head + bound +
             " ORDER BY " + order + " LIMIT 1) AS P" + std::to_string(rank);
    };
    if (!FirstRow(db,
                  "SELECT ANO, MES, PRD FROM (" +
                      seek(1, "ANO = " + ano + " AND MES = " + mes + " AND PRD < " + prd,
                           "PRD DESC") +
                      " UNION ALL " +
                      seek(2, "ANO = " + ano + " AND MES < " + mes, "MES DESC, PRD DESC") +
                      " UNION ALL " +
                      seek(3, "ANO < " + ano, "ANO DESC, MES DESC, PRD DESC") +
                      ") AS E ORDER BY N LIMIT 1",
                  {Value{key.tipo}, Value{key.clase}, Value{key.ano}, Value{key.mes}, Value{key.prd}},
                  row, found, err))
      return false;
    if (!found) return true;
    other.ano = row[0];
    other.mes = row[1];
    other.prd = row[2];
    other.envio.clear();
  }
  const std::string period_condition = " WHERE TIPO_NOM = " + p1 + " AND CLASE_NOM = " + p2 +
                                       " AND ANO = " + db.Placeholder(3) +
                                       " AND MES = " + db.Placeholder(4) +
                                       " AND PRD = " + db.Placeholder(5);
  const std::vector<Value> period_values = {Value{other.tipo}, Value{other.clase},
                                            Value{other.ano}, Value{other.mes}, Value{other.prd}};
  // The batch named, else the one of this batch's code, else the highest.
  // Its first record by number: the start of its range of the primary key,
  // found from the index without reading the table past other batches.
  auto exists = [&](const std::string& code) {
    std::vector<Value> values = period_values;
    values.emplace_back(code);
    return FirstRow(db,
                    "SELECT ENVIO FROM NVN" + period_condition + " AND ENVIO = " +
                        db.Placeholder(6) + " ORDER BY CONSECUTIVO LIMIT 1",
                    values, row, found, err);
  };
  if (!other.envio.empty()) return exists(other.envio);
  if (!exists(key.envio)) return false;
  if (found) {
    other.envio = key.envio;
    return true;
  }
  if (!FirstRow(db, "SELECT ENVIO FROM NVN" + period_condition + " ORDER BY ENVIO DESC LIMIT 1",
                period_values, row, found, err))
    return false;
  if (found) other.envio = row[0];
  return true;
}

void ForEachEmployeeChange(const ComparedProfile& before, const BatchProfile& after,
                           const std::function<void(const EmployeeChange&)>& each) {
  std::size_t j = 0, g = 0;
  EmployeeChange e;
  while (j < after.codes.size() || g < before.gone.size()) {
    const GoneEmployee* gone = g < before.gone.size() ? &before.gone[g] : nullptr;
    if (gone && (j == after.codes.size() || CompareCodes(gone->code, after.codes[j]) < 0)) {
      e = {gone->code, gone->department, gone->value, 0, EmployeeChangeKind::kDisappeared, {}};
      ++g;
    } else {
      const double value = after.values[j];
      e.code.assign(after.codes[j]);
      e.department = after.departments[after.employee_departments[j]].key;
      e.after = value;
      if (!before.Paid(j)) {
        e.before = 0;
        e.kind = EmployeeChangeKind::kAppeared;
      } else {
        e.before = before.values[j];
        e.kind = Alike(e.before, value) ? EmployeeChangeKind::kUnchanged
                                        : EmployeeChangeKind::kChanged;
      }
      ++j;
    }
    each(e);
  }
}

BatchComparison CompareProfiles(const BatchKey& other, const ComparedProfile& before,
                                const BatchProfile& after, std::size_t listed) {
  BatchComparison c;
  c.other = other;
  c.concepts = CompareGroups(before.concepts, after.concepts);
  c.departments = CompareGroups(before.departments, after.departments);
  c.before = before.value;
  c.after = after.value;
  c.records_before = before.records;
  c.records_after = after.records;
  // The largest changes: a heap of the kLargestChanges largest so far,
  // the least on top (by size, then the later in code order).
  std::vector<std::pair<double, std::uint32_t>> largest;
  auto larger = [](const std::pair<double, std::uint32_t>& x,
                   const std::pair<double, std::uint32_t>& y) {
    return x.first != y.first ? x.first > y.first : x.second < y.second;
  };
  for (std::uint32_t j = 0; j < after.codes.size(); ++j) {
    if (!before.Paid(j)) {
      if (c.appear.size() < listed)
        c.appear.push_back({std::string(after.codes[j]),
                            after.departments[after.employee_departments[j]].key, 0,
                            after.values[j], EmployeeChangeKind::kAppeared, {}});
      ++c.appeared;
      continue;
    }
    const double change = std::fabs(after.values[j] - before.values[j]);
    if (Alike(before.values[j], after.values[j])) {
      ++c.unchanged;
      continue;
    }
    ++c.changed;
    const std::pair<double, std::uint32_t> candidate{change, j};
    if (largest.size() < kLargestChanges) {
      largest.push_back(candidate);
      std::push_heap(largest.begin(), largest.end(), larger);
    } else if (larger(candidate, largest.front())) {
      std::pop_heap(largest.begin(), largest.end(), larger);
      largest.back() = candidate;
      std::push_heap(largest.begin(), largest.end(), larger);
    }
  }
  std::sort(largest.begin(), largest.end(), larger);
  for (const auto& [change, j] : largest)
    c.largest_changes.push_back({std::string(after.codes[j]),
                                 after.departments[after.employee_departments[j]].key,
                                 before.values[j], after.values[j], EmployeeChangeKind::kChanged, {}});
  for (const GoneEmployee& g : before.gone) {
    if (c.disappear.size() < listed)
      c.disappear.push_back({g.code, g.department, g.value, 0, EmployeeChangeKind::kDisappeared, {}});
    ++c.disappeared;
  }
  return c;
}

const char* ChangeKindName(EmployeeChangeKind kind) {
  switch (kind) {
    case EmployeeChangeKind::kChanged:
      return "changed";
    case EmployeeChangeKind::kUnchanged:
      return "unchanged";
    case EmployeeChangeKind::kAppeared:
      return "appeared";
    case EmployeeChangeKind::kDisappeared:
      return "disappeared";
  }
  return "";
}

std::string ComparedName(const BatchKey& o) {
  return fmt::format("{}/{} {}-{} period {}, batch {}", o.tipo, o.clase, o.ano, o.mes, o.prd,
                     o.envio);
}

}  // namespace zorve::host
