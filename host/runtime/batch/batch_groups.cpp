#include "host/runtime/batch/batch_groups.h"

#include <memory>

#include "host/db/value_cast.h"

namespace zorve::host {

namespace {

// Runs `sql` (built from known names; the batch's values bound) and calls
// `row` for each row.
bool ForEachRow(Connection& db, const std::string& sql, const BatchKey& key,
                const std::function<void(const Statement&)>& row, ErrorState& err) {
  std::unique_ptr<Statement> st = db.Prepare(sql, StatementKind::kBuiltQuery, err);
  if (!st || !st->Run(BatchValues(key), err)) return false;
  while (st->Step(err)) row(*st);
  return err.ok();
}

}  // namespace

bool ForEachBatchRecord(Connection& db, const BatchKey& key, RecordOrder order,
                        std::optional<std::int64_t> limit,
                        const std::function<void(const BatchRecord&)>& each, ErrorState& err) {
  std::string sql =
      "SELECT CONSECUTIVO, EMPLEADO, CONCEPTO, DEPARTAMENTO, FECHA, CANTIDAD, VALOR "
      "FROM NVN" +
      BatchCondition(db) +
      (order == RecordOrder::kNumber ? " ORDER BY CONSECUTIVO"
                                     : " ORDER BY VALOR DESC, CONSECUTIVO");
  if (limit) sql += " LIMIT " + std::to_string(*limit);
  // In number order the key's index gives them; by value every record is
  // read and sorted anyway.
  if (!(order == RecordOrder::kNumber ? ReadBatchesOnTheirKey(db, err)
                                      : PlanBatchRead(db, {&key, 1}, err)))
    return false;
  BatchRecord r;
  return ForEachRow(
      db, sql, key,
      [&](const Statement& st) {
        r.number = RealOf(st.Column(0));
        r.employee = TextOf(st.Column(1));
        r.concept_code = TextOf(st.Column(2));
        r.department = TextOf(st.Column(3));
        r.date = TextOf(st.Column(4));
        r.quantity = RealOf(st.Column(5));
        r.value = RealOf(st.Column(6));
        each(r);
      },
      err);
}

std::string_view GroupingName(BatchGrouping by) {
  switch (by) {
    case BatchGrouping::kEmployee:
      return "employee";
    case BatchGrouping::kConcept:
      return "concept";
    case BatchGrouping::kDepartment:
      return "department";
    case BatchGrouping::kDay:
      return "day";
  }
  return {};
}

bool ForEachBatchGroup(Connection& db, const BatchKey& key, BatchGrouping by,
                       const std::function<void(const BatchGroup&)>& each, ErrorState& err) {
  // The grouped column, and the table and column that name its code:
  // grouped first, then joined, so that each group's name is looked up once
  // rather than once per record.
  std::string column, name = "''", join;
  switch (by) {
    case BatchGrouping::kEmployee:
      column = "EMPLEADO";
      name = "x.NOMBRE";
      join = " LEFT JOIN EMP x ON x.CODIGO = g.K";
      break;
    case BatchGrouping::kConcept:
      column = "CONCEPTO";
      name = "x.DESCRIPCION";
      join = " LEFT JOIN CPT x ON x.CODIGO = g.K";
      break;
    case BatchGrouping::kDepartment:
      column = "DEPARTAMENTO";
      break;
    case BatchGrouping::kDay:
      column = "FECHA";
      break;
  }
  // The distinct employees: SQLite counts them per group as it sorts;
  // PostgreSQL, whose COUNT(DISTINCT) sorts every group's rows, adds up
  // per group and employee first (a parallel hash aggregate), then per
  // group. Both give the same figures on either engine.
  bool per_employee_first = false;
  switch (db.engine()) {
    case Engine::kSqlite:
      break;
    case Engine::kPostgres:
      per_employee_first = by != BatchGrouping::kEmployee;
      break;
  }
  const std::string totals =
      !per_employee_first
          ? "SELECT " + column +
                " AS K, COUNT(DISTINCT EMPLEADO) AS E, COUNT(*) AS R, SUM(CANTIDAD) AS Q, "
                "SUM(VALOR) AS V FROM NVN" +
                BatchCondition(db) + " GROUP BY " + column
          : "SELECT K, COUNT(*) AS E, SUM(R) AS R, SUM(Q) AS Q, SUM(V) AS V FROM (SELECT " +
                column +
                " AS K, EMPLEADO, COUNT(*) AS R, SUM(CANTIDAD) AS Q, SUM(VALOR) AS V FROM NVN" +
                BatchCondition(db) + " GROUP BY " + column + ", EMPLEADO) AS p GROUP BY K";
  const std::string sql = "SELECT g.K, " + name + ", g.E, g.R, g.Q, g.V FROM (" + totals +
                          ") AS g" + join + " ORDER BY g.K";
  // The distinct employees' groups are many: held in memory, not spilled.
  if (!PlanBatchRead(db, {&key, 1}, err) || !RaiseGroupingMemory(db, err)) return false;
  BatchGroup g;
  return ForEachRow(
      db, sql, key,
      [&](const Statement& st) {
        g.key = TextOf(st.Column(0));
        g.name = TextOf(st.Column(1));
        g.employees = IntOf(st.Column(2));
        g.records = IntOf(st.Column(3));
        g.quantity = RealOf(st.Column(4));
        g.value = RealOf(st.Column(5));
        each(g);
      },
      err);
}

}  // namespace zorve::host
