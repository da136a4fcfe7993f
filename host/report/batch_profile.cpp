#include "host/report/batch_profile.h"

#include <algorithm>
#include <functional>
#include <map>
#include <memory>
#include <utility>

#include "contracts/text.h"
#include "host/db/engine_offer.h"
#include "host/db/value_cast.h"

namespace zorve::host {

int CompareCodes(std::string_view a, std::string_view b) {
  const int c = RTrim(a).compare(RTrim(b));
  return c < 0 ? -1 : (c > 0 ? 1 : 0);
}

void EmployeeCodes::Add(std::string_view code) {
  if (count_ == 0) width_ = code.size();
  if (ends_.empty() && code.size() != width_) {
    ends_.reserve(count_ + 1);
    for (std::size_t i = 1; i <= count_; ++i)
      ends_.push_back(static_cast<std::uint32_t>(i * width_));
  }
  chars_.append(code);
  if (!ends_.empty()) ends_.push_back(static_cast<std::uint32_t>(chars_.size()));
  ++count_;
}

std::optional<std::uint32_t> EmployeeCodes::Find(std::string_view code) const {
  std::size_t low = 0, high = size();
  while (low < high) {
    const std::size_t mid = low + (high - low) / 2;
    if (CompareCodes((*this)[mid], code) < 0) {
      low = mid + 1;
    } else {
      high = mid;
    }
  }
  if (low < size() && CompareCodes((*this)[low], code) == 0)
    return static_cast<std::uint32_t>(low);
  return std::nullopt;
}

std::uint32_t BatchProfile::DepartmentIndex(const std::string& name) const {
  const auto it = std::lower_bound(departments.begin(), departments.end(), name,
                                   [](const GroupTotal& g, const std::string& n) { return g.key < n; });
  return it != departments.end() && it->key == name
             ? static_cast<std::uint32_t>(it - departments.begin())
             : static_cast<std::uint32_t>(departments.size());
}

namespace {

// Concept codes or departments numbered as they are met.
class Names {
 public:
  std::uint32_t Number(const std::string& name) {
    const auto [it, added] = at_.try_emplace(name, static_cast<std::uint32_t>(groups_.size()));
    if (added) groups_.push_back(GroupTotal{name});
    return it->second;
  }
  const std::string& Name(std::uint32_t i) const { return groups_[i].key; }
  GroupTotal& Group(std::uint32_t i) { return groups_[i]; }

  // The groups in code order into `out`; the new index of each number.
  std::vector<std::uint32_t> Ordered(std::vector<GroupTotal>& out) {
    std::vector<std::uint32_t> moved(groups_.size());
    out.clear();
    for (const auto& [name, i] : at_) {
      moved[i] = static_cast<std::uint32_t>(out.size());
      out.push_back(std::move(groups_[i]));
    }
    return moved;
  }

 private:
  std::map<std::string, std::uint32_t> at_;
  std::vector<GroupTotal> groups_;
};

// Adds up rows that come in employee order: each employee's rows (of
// either batch) are kept until the next employee's start, then closed
// into the profile. Batch 0 is the profile's, 1 the one compared with.
class ProfileBuilder {
 public:
  // `employees` false: only the groups' records and values are added up,
  // the rows in any order.
  ProfileBuilder(BatchProfile& p, ComparedProfile* before, bool employees = true)
      : p_(p), before_(before), employees_(employees) {}

  // False when `employee` comes before the employee of the rows before:
  // the rows are not in employee order.
  bool Add(int batch, std::string_view employee, const std::string& concept_code,
           const std::string& department, std::int64_t records, double value) {
    if (!employees_) {
      Side& s = sides_[batch];
      for (GroupTotal* g : {&s.concepts.Group(s.concepts.Number(concept_code)),
                            &s.departments.Group(s.departments.Number(department))}) {
        g->records += records;
        g->value += value;
      }
      return true;
    }
    if (open_) {
      const int order = CompareCodes(employee, current_);
      if (order < 0) return false;
      if (order > 0) Close();
    }
    if (!open_) {
      current_.assign(employee);
      open_ = true;
    }
    Side& s = sides_[batch];
    const std::uint32_t c = s.concepts.Number(concept_code);
    const std::uint32_t d = s.departments.Number(department);
    if (!s.rows.empty() && s.rows.back().concept_at == c && s.rows.back().department == d) {
      s.rows.back().records += records;
      s.rows.back().value += value;
    } else {
      s.rows.push_back({c, d, records, value});
    }
    return true;
  }

  // Ends a reading of the rows in employee order (another may follow, of
  // the batch compared with).
  void EndPass() {
    if (open_) Close();
    open_ = false;
  }

  void AddDay(const std::string& date, const std::string& department, std::int64_t records,
              double value) {
    Day& day = days_[{date, sides_[0].departments.Number(department)}];
    day.records += records;
    day.value += value;
  }

  void Finish() {
    EndPass();
    Side& a = sides_[0];
    const std::vector<std::uint32_t> concept_moved = a.concepts.Ordered(p_.concepts);
    const std::vector<std::uint32_t> department_moved = a.departments.Ordered(p_.departments);
    for (std::uint32_t& d : p_.employee_departments) d = department_moved[d];
    for (std::uint32_t& c : p_.employee_concepts)
      if (c != kSeveralConcepts) c = concept_moved[c];
    for (EmployeeConcept& e : p_.several) e.concept_at = concept_moved[e.concept_at];
    for (const GroupTotal& c : p_.concepts) {
      p_.records += c.records;
      p_.value += c.value;
    }
    for (const auto& [key, day] : days_)
      p_.days.push_back({key.first, department_moved[key.second], day.records, day.value});
    std::sort(p_.days.begin(), p_.days.end(), [](const DepartmentDay& x, const DepartmentDay& y) {
      return x.date != y.date ? x.date < y.date : x.department < y.department;
    });
    if (!before_) return;
    Side& b = sides_[1];
    b.concepts.Ordered(before_->concepts);
    b.departments.Ordered(before_->departments);
    for (const GroupTotal& c : before_->concepts) {
      before_->records += c.records;
      before_->value += c.value;
    }
  }

 private:
  struct Row {
    std::uint32_t concept_at, department;
    std::int64_t records;
    double value;
  };
  struct Side {
    Names concepts, departments;
    std::vector<Row> rows;  // the current employee's
  };
  struct Day {
    std::int64_t records = 0;
    double value = 0;
  };
  struct Closed {
    double value = 0;
    std::uint32_t department = 0;  // where most of the value is
    std::size_t concepts = 0;      // how many
  };

  // Adds the current employee's rows of side `s` to its groups, in
  // concept and department code order; `pair` is called for each concept
  // with its value.
  template <typename Pair>
  Closed CloseSide(Side& s, Pair&& pair) {
    if (s.rows.size() > 1) {
      std::stable_sort(s.rows.begin(), s.rows.end(), [&](const Row& x, const Row& y) {
        if (x.concept_at != y.concept_at)
          return s.concepts.Name(x.concept_at) < s.concepts.Name(y.concept_at);
        return x.department != y.department &&
               s.departments.Name(x.department) < s.departments.Name(y.department);
      });
    }
    Closed out;
    std::vector<std::pair<std::uint32_t, double>>& by_department = by_department_;
    by_department.clear();
    std::uint32_t concept_at = 0;
    double concept_value = 0;
    for (std::size_t k = 0; k < s.rows.size(); ++k) {
      const Row& r = s.rows[k];
      out.value += r.value;
      if (k == 0 || r.concept_at != concept_at) {
        if (k > 0) pair(concept_at, concept_value);
        concept_at = r.concept_at;
        concept_value = r.value;
        ++out.concepts;
        ++s.concepts.Group(r.concept_at).employees;
      } else {
        concept_value += r.value;
      }
      GroupTotal& c = s.concepts.Group(r.concept_at);
      c.records += r.records;
      c.value += r.value;
      GroupTotal& d = s.departments.Group(r.department);
      d.records += r.records;
      d.value += r.value;
      auto it = std::find_if(by_department.begin(), by_department.end(),
                             [&](const auto& x) { return x.first == r.department; });
      if (it == by_department.end()) {
        by_department.emplace_back(r.department, r.value);
      } else {
        it->second += r.value;
      }
    }
    if (!s.rows.empty()) pair(concept_at, concept_value);
    double most = 0;
    bool first = true;
    for (const auto& [d, v] : by_department) {
      ++s.departments.Group(d).employees;
      if (first || v > most ||
          (v == most && s.departments.Name(d) < s.departments.Name(out.department))) {
        most = v;
        out.department = d;
        first = false;
      }
    }
    s.rows.clear();
    return out;
  }

  void Close() {
    std::optional<std::uint32_t> index;
    if (!sides_[0].rows.empty()) {
      const auto e = static_cast<std::uint32_t>(p_.codes.size());
      const std::size_t several_from = p_.several.size();
      std::uint32_t only = 0;
      const Closed a = CloseSide(sides_[0], [&](std::uint32_t c, double v) {
        only = c;
        p_.several.push_back({e, c, v});
      });
      if (a.concepts == 1) p_.several.resize(several_from);
      p_.codes.Add(current_);
      p_.values.push_back(a.value);
      p_.employee_departments.push_back(a.department);
      p_.employee_concepts.push_back(a.concepts == 1 ? only : kSeveralConcepts);
      if (before_) {
        before_->paid.push_back(false);
        before_->values.push_back(0);
      }
      index = e;
    }
    if (before_ && !sides_[1].rows.empty()) {
      const Closed b = CloseSide(sides_[1], [](std::uint32_t, double) {});
      if (!index) index = p_.codes.Find(current_);
      if (index) {
        before_->paid[*index] = true;
        before_->values[*index] = b.value;
      } else {
        before_->gone.push_back({current_, sides_[1].departments.Name(b.department), b.value});
      }
    }
    open_ = false;
  }

  BatchProfile& p_;
  ComparedProfile* before_;
  bool employees_;
  Side sides_[2];
  std::string current_;  // the employee whose rows are kept
  bool open_ = false;
  std::map<std::pair<std::string, std::uint32_t>, Day> days_;
  // The current employee's value per department, kept between employees.
  std::vector<std::pair<std::uint32_t, double>> by_department_;
};

// Runs `sql` with `params`, calling `row` for each row until it returns
// false; `ordered` says whether it never did.
bool EachRow(Connection& db, const std::string& sql, const std::vector<Value>& params,
             const std::function<bool(const Statement&)>& row, bool& ordered, ErrorState& err) {
  std::unique_ptr<Statement> st = db.Prepare(sql, StatementKind::kBuiltScan, err);
  if (!st || !st->Run(params, err)) return false;
  ordered = true;
  while (st->Step(err)) {
    if (!row(*st)) {
      ordered = false;
      break;
    }
  }
  return err.ok();
}

// SQLite groups by sorting, and its rows cost little to read in the same
// process: the batch's range of the primary key is read row by row, in the
// order the run wrote it (employee by employee, in code order), then the
// other batch's the same way. When the records are not in employee order
// (changed after the run), `ordered` is false, and the caller reads again
// with `by_employee`, sorted by the database.
bool ReadSqliteRows(Connection& db, const BatchKey& key, bool with_days, const BatchKey* other,
                    bool by_employee, ProfileBuilder& builder, bool& ordered, ErrorState& err) {
  const std::string order = by_employee ? " ORDER BY EMPLEADO, CONSECUTIVO" : "";
  std::string employee, concept_code, department;
  int batch = 0;
  auto row = [&](const Statement& st) {
    employee = TextOf(st.Column(0));
    concept_code = TextOf(st.Column(1));
    department = TextOf(st.Column(2));
    const double value = RealOf(st.Column(4));
    if (!builder.Add(batch, employee, concept_code, department, 1, value)) return false;
    if (with_days && batch == 0) builder.AddDay(TextOf(st.Column(3)), department, 1, value);
    return true;
  };
  const std::string sql = "SELECT EMPLEADO, CONCEPTO, DEPARTAMENTO, FECHA, VALOR FROM NVN" +
                          BatchCondition(db) + order;
  if (!EachRow(db, sql, BatchValues(key), row, ordered, err) || !ordered) return err.ok();
  builder.EndPass();
  if (!other) return true;
  batch = 1;
  return EachRow(db, sql, BatchValues(*other), row, ordered, err);
}

// PostgreSQL adds up in parallel hash aggregates and sends only the
// totals, sorted by employee: those per employee, concept and department
// of both batches in one query (each batch's range of the key read, each
// row with each batch's figures), those per day and department of `key`
// in another. The second runs at the same time as the first, on a
// connection alongside that sees what this one's transaction sees, when
// the database gives one (EngineOffer::OpenAlongside); otherwise after it,
// here.
bool ReadPostgresTotals(Connection& db, const BatchKey& key, bool with_days, const BatchKey* other,
                        bool employees, ProfileBuilder& builder, bool& ordered, ErrorState& err) {
  // The employees' groups are many: the session's memory for one
  // aggregate is raised to 64 MB (when it is less) so that their table is
  // not spilled to disk.
  if (!RaiseGroupingMemory(db, err)) return false;
  const std::string days_sql = "SELECT FECHA, DEPARTAMENTO, COUNT(*), SUM(VALOR) FROM NVN" +
                               BatchCondition(db) + " GROUP BY FECHA, DEPARTAMENTO";
  std::unique_ptr<Connection> alongside;
  std::unique_ptr<Statement> days;
  if (employees && with_days) alongside = OfferOf(db).OpenAlongside();
  if (alongside) {
    if (!PlanBatchRead(*alongside, {&key, 1}, err)) return false;
    days = alongside->Prepare(days_sql, StatementKind::kBuiltScan, err);
    if (!days || !days->Start(BatchValues(key), err)) return false;
  }
  // Each batch is read on its own range of the primary key, the two reads
  // joined by UNION ALL, each row told by the batch it came from (B): a
  // condition that joins the two keys by OR lets the planner read the
  // whole table, every other batch of its history included.
  std::vector<Value> params = BatchValues(key);
  if (other) {
    for (Value& v : BatchValues(*other)) params.push_back(std::move(v));
  }
  // Both batches are read together: what they are of the table together
  // decides how.
  const BatchKey read[] = {key, other ? *other : key};
  if (!PlanBatchRead(db, {read, other ? 2u : 1u}, err)) return false;
  const std::string columns = "EMPLEADO, CONCEPTO, DEPARTAMENTO";
  std::string figures = "COUNT(*), SUM(VALOR), 0, 0", from = "NVN" + BatchCondition(db);
  if (other) {
    std::string theirs;
    for (int i = 0; i < 6; ++i)
      theirs += std::string(i ? " AND " : " WHERE ") + kBatchColumns[i] + " = " +
                db.Placeholder(7 + i);
    figures =
        "COUNT(*) FILTER (WHERE B = 0), SUM(VALOR) FILTER (WHERE B = 0), "
        "COUNT(*) FILTER (WHERE B = 1), SUM(VALOR) FILTER (WHERE B = 1)";
    from = "(SELECT 0 AS B, " + columns + ", VALOR FROM NVN" + BatchCondition(db) +
           " UNION ALL SELECT 1, " + columns + ", VALOR FROM NVN" + theirs + ") AS R";
  }
  auto row = [&](const Statement& st) {
    const std::string employee = TextOf(st.Column(0)), concept_code = TextOf(st.Column(1)),
                      department = TextOf(st.Column(2));
    for (int batch = 0; batch < 2; ++batch) {
      const std::int64_t records = IntOf(st.Column(3 + 2 * batch));
      if (records > 0 && !builder.Add(batch, employee, concept_code, department, records,
                                      RealOf(st.Column(4 + 2 * batch))))
        return false;
    }
    return true;
  };
  // Without the employees, only per concept and department.
  const std::string sql =
      employees ? "SELECT " + columns + ", " + figures + " FROM " + from + " GROUP BY " +
                      columns + " ORDER BY EMPLEADO COLLATE \"C\""
                : "SELECT '', CONCEPTO, DEPARTAMENTO, " + figures + " FROM " + from +
                      " GROUP BY CONCEPTO, DEPARTAMENTO";
  if (!EachRow(db, sql, params, row, ordered, err) ||
      !ordered || !with_days)
    return err.ok();
  if (!days) {
    if (!PlanBatchRead(db, {&key, 1}, err)) return false;
    days = db.Prepare(days_sql, StatementKind::kBuiltScan, err);
    if (!days || !days->Run(BatchValues(key), err)) return false;
  }
  while (days->Step(err)) {
    builder.AddDay(TextOf(days->Column(0)), TextOf(days->Column(1)), IntOf(days->Column(2)),
                   RealOf(days->Column(3)));
  }
  return err.ok();
}

}  // namespace

namespace {

bool Read(Connection& db, const BatchKey& key, bool with_days, bool employees, BatchProfile& p,
          const BatchKey* other, ComparedProfile* before, ErrorState& err) {
  if (!other) before = nullptr;
  if (before && SameBatch(*other, key)) {
    if (!Read(db, key, with_days, employees, p, nullptr, nullptr, err)) return false;
    *before = ComparedProfile{p.concepts, p.departments, p.records, p.value,
                              std::vector<bool>(p.codes.size(), true), p.values, {}};
    return true;
  }
  for (bool by_employee : {false, true}) {
    p = BatchProfile{};
    if (before) *before = ComparedProfile{};
    ProfileBuilder builder(p, before, employees);
    bool ordered = true;
    // Only SQLite reads again, sorted by the database, when its rows did
    // not come in employee order; PostgreSQL's came sorted already.
    bool sorted_again = false;
    switch (db.engine()) {
      case Engine::kSqlite:
        if (!ReadSqliteRows(db, key, with_days, before ? other : nullptr, by_employee, builder,
                            ordered, err))
          return false;
        sorted_again = !by_employee;
        break;
      case Engine::kPostgres:
        if (!ReadPostgresTotals(db, key, with_days, before ? other : nullptr, employees,
                                builder, ordered, err))
          return false;
        break;
    }
    if (ordered) {
      builder.Finish();
      return true;
    }
    if (!sorted_again) break;
  }
  err.text = "the database does not give " + db.Describe() +
             "'s records in employee order: the employee codes hold characters it orders "
             "otherwise";
  return false;
}

}  // namespace

bool ReadBatchProfile(Connection& db, const BatchKey& key, bool with_days, BatchProfile& p,
                      const BatchKey* other, ComparedProfile* before, ErrorState& err) {
  return Read(db, key, with_days, true, p, other, before, err);
}

bool ReadGroupTotals(Connection& db, const BatchKey& key, BatchProfile& p, const BatchKey* other,
                     ComparedProfile* before, ErrorState& err) {
  return Read(db, key, false, false, p, other, before, err);
}

}  // namespace zorve::host
