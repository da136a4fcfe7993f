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
    found = !std::holds_alternative<std::monostate>(st->Column(0));
    row.clear();
    for (int i = 0; i < st->ColumnCount(); ++i) row.push_back(TextOf(st->Column(i)));
    while (st->Step(err)) {
    }
  }
  return err.ok();
}

bool Alike(double a, double b) {
  return std::fabs(a - b) <= 1e-9 * std::max({1.0, std::fabs(a), std::fabs(b)});
}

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

// Indexes of `p`'s employees in code order (the database may order text
// by another collation).
std::vector<std::uint32_t> InCodeOrder(const BatchProfile& p) {
  std::vector<std::uint32_t> order(p.employees.size());
  for (std::uint32_t i = 0; i < order.size(); ++i) order[i] = i;
  std::sort(order.begin(), order.end(), [&](std::uint32_t a, std::uint32_t b) {
    return p.employees[a].code < p.employees[b].code;
  });
  return order;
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
    // The latest earlier period: a range of the primary key, read from
    // its end.
    if (!FirstRow(db,
                  "SELECT ANO, MES, PRD FROM NVN WHERE TIPO_NOM = " + p1 + " AND CLASE_NOM = " +
                      p2 + " AND (ANO, MES, PRD) < (" + db.Placeholder(3) + ", " +
                      db.Placeholder(4) + ", " + db.Placeholder(5) +
                      ") ORDER BY ANO DESC, MES DESC, PRD DESC LIMIT 1",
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
  auto exists = [&](const std::string& code) {
    std::vector<Value> values = period_values;
    values.emplace_back(code);
    return FirstRow(db,
                    "SELECT ENVIO FROM NVN" + period_condition + " AND ENVIO = " +
                        db.Placeholder(6) + " LIMIT 1",
                    values, row, found, err);
  };
  if (!other.envio.empty()) return exists(other.envio);
  if (!exists(key.envio)) return false;
  if (found) {
    other.envio = key.envio;
    return true;
  }
  if (!FirstRow(db, "SELECT MAX(ENVIO) FROM NVN" + period_condition, period_values, row, found,
                err))
    return false;
  if (found) other.envio = row[0];
  return true;
}

BatchComparison CompareProfiles(const BatchKey& other, const BatchProfile& before,
                                const BatchProfile& after) {
  BatchComparison c;
  c.other = other;
  c.concepts = CompareGroups(before.concepts, after.concepts);
  c.departments = CompareGroups(before.departments, after.departments);
  c.before = before.value;
  c.after = after.value;
  c.records_before = before.records;
  c.records_after = after.records;
  const std::vector<std::uint32_t> b = InCodeOrder(before), a = InCodeOrder(after);
  std::size_t i = 0, j = 0;
  while (i < b.size() || j < a.size()) {
    const EmployeeTotal* eb = i < b.size() ? &before.employees[b[i]] : nullptr;
    const EmployeeTotal* ea = j < a.size() ? &after.employees[a[j]] : nullptr;
    EmployeeChange e;
    if (ea && (!eb || ea->code < eb->code)) {
      e = {ea->code, after.departments[ea->department].key, 0, ea->value,
           EmployeeChangeKind::kAppeared};
      ++c.appeared;
      ++j;
    } else if (eb && (!ea || eb->code < ea->code)) {
      e = {eb->code, before.departments[eb->department].key, eb->value, 0,
           EmployeeChangeKind::kDisappeared};
      ++c.disappeared;
      ++i;
    } else {
      const bool same = Alike(eb->value, ea->value);
      e = {ea->code, after.departments[ea->department].key, eb->value, ea->value,
           same ? EmployeeChangeKind::kUnchanged : EmployeeChangeKind::kChanged};
      ++(same ? c.unchanged : c.changed);
      ++i;
      ++j;
    }
    c.employees.push_back(std::move(e));
  }
  return c;
}

std::string ComparedName(const BatchKey& o) {
  return fmt::format("{}/{} {}-{} period {}, batch {}", o.tipo, o.clase, o.ano, o.mes, o.prd,
                     o.envio);
}

}  // namespace zorve::host
