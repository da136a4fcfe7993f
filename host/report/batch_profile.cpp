#include "host/report/batch_profile.h"

#include <algorithm>
#include <memory>

#include "host/db/value_cast.h"

namespace zorve::host {

namespace {

bool Query(Connection& db, const std::string& sql, const BatchKey& key,
           std::unique_ptr<Statement>& st, ErrorState& err) {
  st = db.Prepare(sql, StatementKind::kBuiltQuery, err);
  return st && st->Run(BatchValues(key), err);
}

}  // namespace

std::uint32_t BatchProfile::DepartmentIndex(const std::string& name) const {
  const auto it = std::lower_bound(departments.begin(), departments.end(), name,
                                   [](const GroupTotal& g, const std::string& n) { return g.key < n; });
  return it != departments.end() && it->key == name
             ? static_cast<std::uint32_t>(it - departments.begin())
             : static_cast<std::uint32_t>(departments.size());
}

bool ReadBatchProfile(Connection& db, const BatchKey& key, bool with_days, BatchProfile& p,
                      ErrorState& err) {
  p = BatchProfile{};
  std::unique_ptr<Statement> st;
  if (!Query(db,
             "SELECT EMPLEADO, CONCEPTO, DEPARTAMENTO, COUNT(*), SUM(VALOR) FROM NVN" +
                 BatchCondition(db) +
                 " GROUP BY EMPLEADO, CONCEPTO, DEPARTAMENTO ORDER BY EMPLEADO, CONCEPTO, "
                 "DEPARTAMENTO",
             key, st, err))
    return false;
  // Concepts and departments are few: found by name while the rows come,
  // then put in code order.
  std::map<std::string, std::uint32_t> concept_at, department_at;
  struct Row {
    std::uint32_t concept_at, department;
    std::int64_t records;
    double value;
  };
  std::vector<Row> rows;  // of the current employee
  std::vector<GroupTotal> concepts, departments;
  std::string employee;

  auto number = [](std::map<std::string, std::uint32_t>& at, std::vector<GroupTotal>& groups,
                   const std::string& name) {
    const auto [it, added] = at.emplace(name, static_cast<std::uint32_t>(groups.size()));
    if (added) groups.push_back(GroupTotal{name});
    return it->second;
  };
  // The rows of one employee: their pairs (the departments of one concept
  // added together), their department (where most of the value is) and
  // the groups they count in once.
  auto close_employee = [&] {
    if (rows.empty()) return;
    EmployeeTotal e{employee};
    const auto index = static_cast<std::uint32_t>(p.employees.size());
    std::map<std::uint32_t, double> by_department;
    for (const Row& r : rows) {
      e.records += r.records;
      e.value += r.value;
      by_department[r.department] += r.value;
      if (!p.pairs.empty() && p.pairs.back().employee == index &&
          p.pairs.back().concept_at == r.concept_at) {
        p.pairs.back().records += r.records;
        p.pairs.back().value += r.value;
      } else {
        p.pairs.push_back({index, r.concept_at, r.records, r.value});
        ++concepts[r.concept_at].employees;
      }
    }
    double most = -1;
    for (const auto& [d, v] : by_department) {
      ++departments[d].employees;
      if (v > most) {
        most = v;
        e.department = d;
      }
    }
    p.employees.push_back(std::move(e));
    rows.clear();
  };
  while (st->Step(err)) {
    std::string code = TextOf(st->Column(0));
    if (code != employee) {
      close_employee();
      employee = std::move(code);
    }
    Row r{number(concept_at, concepts, TextOf(st->Column(1))),
          number(department_at, departments, TextOf(st->Column(2))), IntOf(st->Column(3)),
          RealOf(st->Column(4))};
    concepts[r.concept_at].records += r.records;
    concepts[r.concept_at].value += r.value;
    departments[r.department].records += r.records;
    departments[r.department].value += r.value;
    rows.push_back(r);
  }
  if (!err.ok()) return false;
  close_employee();

  // Code order for the groups, and the indexes that point at them.
  auto reorder = [](std::map<std::string, std::uint32_t>& at, std::vector<GroupTotal>& groups,
                    std::vector<GroupTotal>& out) {
    std::vector<std::uint32_t> moved(groups.size());
    out.clear();
    for (const auto& [name, i] : at) {
      moved[i] = static_cast<std::uint32_t>(out.size());
      out.push_back(std::move(groups[i]));
    }
    return moved;
  };
  const std::vector<std::uint32_t> concept_moved = reorder(concept_at, concepts, p.concepts);
  const std::vector<std::uint32_t> department_moved =
      reorder(department_at, departments, p.departments);
  for (EmployeeConcept& pair : p.pairs) pair.concept_at = concept_moved[pair.concept_at];
  for (EmployeeTotal& e : p.employees) e.department = department_moved[e.department];
  // Pairs stay by employee, then concept code.
  std::stable_sort(p.pairs.begin(), p.pairs.end(), [](const EmployeeConcept& a, const EmployeeConcept& b) {
    return a.employee != b.employee ? a.employee < b.employee : a.concept_at < b.concept_at;
  });
  for (const GroupTotal& c : p.concepts) {
    p.records += c.records;
    p.value += c.value;
  }
  if (!with_days) return true;

  if (!Query(db,
             "SELECT FECHA, DEPARTAMENTO, COUNT(*), SUM(VALOR) FROM NVN" + BatchCondition(db) +
                 " GROUP BY FECHA, DEPARTAMENTO ORDER BY FECHA, DEPARTAMENTO",
             key, st, err))
    return false;
  while (st->Step(err)) {
    const std::string department = TextOf(st->Column(1));
    p.days.push_back({TextOf(st->Column(0)), p.DepartmentIndex(department), IntOf(st->Column(2)),
                      RealOf(st->Column(3))});
  }
  return err.ok();
}

}  // namespace zorve::host
