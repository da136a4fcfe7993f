#include "host/report/batch_profile.h"

#include <algorithm>
#include <map>
#include <memory>
#include <utility>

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

namespace {

// Adds up the rows of either engine's query, in any order, in little
// memory: each row goes on one list, merged with the one before when it is
// of the same employee, concept and department (a batch's records of one
// employee usually follow each other); an employee met again later gets a
// second entry, merged with the first when the lists are sorted at the end.
class ProfileBuilder {
 public:
  void AddPair(const std::string& employee, const std::string& concept_code,
               const std::string& department, std::int64_t records, double value) {
    if (codes_.empty() || codes_.back() != employee) codes_.push_back(employee);
    const auto e = static_cast<std::uint32_t>(codes_.size() - 1);
    const std::uint32_t c = Number(concept_at_, concepts_, concept_code);
    const std::uint32_t d = Number(department_at_, departments_, department);
    if (!rows_.empty() && rows_.back().employee == e && rows_.back().concept_at == c &&
        rows_.back().department == d) {
      rows_.back().records += records;
      rows_.back().value += value;
    } else {
      rows_.push_back({e, c, d, records, value});
    }
  }

  void AddDay(const std::string& date, const std::string& department, std::int64_t records,
              double value) {
    Day& day = days_[{date, Number(department_at_, departments_, department)}];
    day.records += records;
    day.value += value;
  }

  void Finish(BatchProfile& p) {
    // Groups in code order, and the indexes that point at them.
    const std::vector<std::uint32_t> concept_moved = Ordered(concept_at_, concepts_, p.concepts);
    const std::vector<std::uint32_t> department_moved =
        Ordered(department_at_, departments_, p.departments);
    // Employees in code order, each entry of one code numbered alike.
    std::vector<std::uint32_t> order(codes_.size());
    for (std::uint32_t i = 0; i < order.size(); ++i) order[i] = i;
    std::sort(order.begin(), order.end(),
              [&](std::uint32_t a, std::uint32_t b) { return codes_[a] < codes_[b]; });
    std::vector<std::uint32_t> number(codes_.size());
    for (std::size_t k = 0; k < order.size(); ++k) {
      // The entry before was moved into the profile: compared there.
      if (k == 0 || codes_[order[k]] != p.employees.back().code) {
        p.employees.push_back(EmployeeTotal{std::move(codes_[order[k]])});
        number[order[k]] = static_cast<std::uint32_t>(p.employees.size() - 1);
      } else {
        number[order[k]] = number[order[k - 1]];
      }
    }
    codes_ = {};
    order = {};
    for (Row& r : rows_) {
      r.employee = number[r.employee];
      r.concept_at = concept_moved[r.concept_at];
      r.department = department_moved[r.department];
    }
    number = {};
    std::sort(rows_.begin(), rows_.end(), [](const Row& a, const Row& b) {
      if (a.employee != b.employee) return a.employee < b.employee;
      return a.concept_at != b.concept_at ? a.concept_at < b.concept_at
                                          : a.department < b.department;
    });
    // Each employee's pairs (the departments of one concept added
    // together), department (where most of their value is) and the groups
    // they count in once.
    std::vector<std::pair<std::uint32_t, double>> by_department;
    auto close = [&](std::uint32_t employee) {
      EmployeeTotal& e = p.employees[employee];
      double most = 0;
      bool first = true;
      for (const auto& [d, v] : by_department) {
        ++p.departments[d].employees;
        if (first || v > most || (v == most && d < e.department)) {
          most = v;
          e.department = d;
          first = false;
        }
      }
      by_department.clear();
    };
    for (std::size_t k = 0; k < rows_.size(); ++k) {
      const Row& r = rows_[k];
      if (k > 0 && rows_[k - 1].employee != r.employee) close(rows_[k - 1].employee);
      EmployeeTotal& e = p.employees[r.employee];
      e.records += r.records;
      e.value += r.value;
      if (!p.pairs.empty() && p.pairs.back().employee == r.employee &&
          p.pairs.back().concept_at == r.concept_at) {
        p.pairs.back().records += r.records;
        p.pairs.back().value += r.value;
      } else {
        p.pairs.push_back({r.employee, r.concept_at, r.records, r.value});
        ++p.concepts[r.concept_at].employees;
      }
      p.concepts[r.concept_at].records += r.records;
      p.concepts[r.concept_at].value += r.value;
      p.departments[r.department].records += r.records;
      p.departments[r.department].value += r.value;
      auto d = std::find_if(by_department.begin(), by_department.end(),
                            [&](const auto& x) { return x.first == r.department; });
      if (d == by_department.end()) {
        by_department.emplace_back(r.department, r.value);
      } else {
        d->second += r.value;
      }
    }
    if (!rows_.empty()) close(rows_.back().employee);
    rows_ = {};
    for (const GroupTotal& c : p.concepts) {
      p.records += c.records;
      p.value += c.value;
    }
    for (const auto& [key, day] : days_)
      p.days.push_back({key.first, department_moved[key.second], day.records, day.value});
    std::sort(p.days.begin(), p.days.end(), [](const DepartmentDay& a, const DepartmentDay& b) {
      return a.date != b.date ? a.date < b.date : a.department < b.department;
    });
  }

 private:
  struct Row {
    std::uint32_t employee, concept_at, department;
    std::int64_t records;
    double value;
  };
  struct Day {
    std::int64_t records = 0;
    double value = 0;
  };

  static std::uint32_t Number(std::map<std::string, std::uint32_t>& at,
                              std::vector<GroupTotal>& groups, const std::string& name) {
    const auto [it, added] = at.emplace(name, static_cast<std::uint32_t>(groups.size()));
    if (added) groups.push_back(GroupTotal{name});
    return it->second;
  }

  // The groups in code order into `out` (their totals are added later);
  // the new index of each.
  static std::vector<std::uint32_t> Ordered(const std::map<std::string, std::uint32_t>& at,
                                            std::vector<GroupTotal>& groups,
                                            std::vector<GroupTotal>& out) {
    std::vector<std::uint32_t> moved(groups.size());
    out.clear();
    for (const auto& [name, i] : at) {
      moved[i] = static_cast<std::uint32_t>(out.size());
      out.push_back(GroupTotal{name});
    }
    return moved;
  }

  std::vector<std::string> codes_;  // an entry per run of one employee's rows
  std::vector<Row> rows_;
  std::map<std::string, std::uint32_t> concept_at_, department_at_;
  std::vector<GroupTotal> concepts_, departments_;
  std::map<std::pair<std::string, std::uint32_t>, Day> days_;
};

}  // namespace

bool ReadBatchProfile(Connection& db, const BatchKey& key, bool with_days, BatchProfile& p,
                      ErrorState& err) {
  p = BatchProfile{};
  ProfileBuilder builder;
  std::unique_ptr<Statement> st;
  if (db.engine() == Engine::kSqlite) {
    // SQLite groups by sorting; its rows cost little to read in the same
    // process, so the batch's range of the primary key is read once, row
    // by row, and added up here.
    if (!Query(db,
               "SELECT EMPLEADO, CONCEPTO, DEPARTAMENTO, FECHA, VALOR FROM NVN" +
                   BatchCondition(db),
               key, st, err))
      return false;
    std::string employee, concept_code, department, date;
    while (st->Step(err)) {
      employee = TextOf(st->Column(0));
      concept_code = TextOf(st->Column(1));
      department = TextOf(st->Column(2));
      const double value = RealOf(st->Column(4));
      builder.AddPair(employee, concept_code, department, 1, value);
      if (with_days) builder.AddDay(TextOf(st->Column(3)), department, 1, value);
    }
  } else {
    // PostgreSQL adds up each grouping in a parallel hash aggregate and
    // sends only the totals. The employees' groups are many: the session's
    // memory for one aggregate is raised to 64 MB (when it is less) so that
    // their table is not spilled to disk.
    std::unique_ptr<Statement> memory = db.Prepare(
        "SELECT CASE WHEN pg_size_bytes(current_setting('work_mem')) < 67108864 "
        "THEN set_config('work_mem', '64MB', false) END",
        StatementKind::kBuiltQuery, err);
    if (!memory || !memory->Run({}, err)) return false;
    while (memory->Step(err)) {
    }
    if (!err.ok()) return false;
    if (!Query(db,
               "SELECT EMPLEADO, CONCEPTO, DEPARTAMENTO, COUNT(*), SUM(VALOR) FROM NVN" +
                   BatchCondition(db) + " GROUP BY EMPLEADO, CONCEPTO, DEPARTAMENTO",
               key, st, err))
      return false;
    while (st->Step(err)) {
      builder.AddPair(TextOf(st->Column(0)), TextOf(st->Column(1)), TextOf(st->Column(2)),
                      IntOf(st->Column(3)), RealOf(st->Column(4)));
    }
    if (!err.ok()) return false;
    if (with_days) {
      if (!Query(db,
                 "SELECT FECHA, DEPARTAMENTO, COUNT(*), SUM(VALOR) FROM NVN" + BatchCondition(db) +
                     " GROUP BY FECHA, DEPARTAMENTO",
                 key, st, err))
        return false;
      while (st->Step(err)) {
        builder.AddDay(TextOf(st->Column(0)), TextOf(st->Column(1)), IntOf(st->Column(2)),
                       RealOf(st->Column(3)));
      }
    }
  }
  if (!err.ok()) return false;
  builder.Finish(p);
  return true;
}

}  // namespace zorve::host
