/*
 * Streams a batch's NVN rows to a callback, either singly or summed per employee, concept,
 * department or day. Both public functions assemble SQL from fixed names and pass it to
 * ForEachRow, which binds the batch's values and steps through the result. One record or group
 * object is refilled for each row, so a callback must copy whatever it keeps.
 */
#include "host/runtime/batch_groups.h"

#include <memory>
#include <variant>

namespace zorve::host {

namespace {

// Takes either numeric form a column may arrive in; anything else, such as the NULL that SUM gives
// when it has no values to add, reads as 0.
double Real(const Value& v) {
  if (const auto* d = std::get_if<double>(&v)) return *d;
  if (const auto* i = std::get_if<std::int64_t>(&v)) return static_cast<double>(*i);
  return 0;
}

// A double is cut toward zero: 2.9 gives 2.
std::int64_t Whole(const Value& v) {
  if (const auto* i = std::get_if<std::int64_t>(&v)) return *i;
  if (const auto* d = std::get_if<double>(&v)) return static_cast<std::int64_t>(*d);
  return 0;
}

std::string Text(const Value& v) {
  const auto* s = std::get_if<std::string>(&v);
  return s ? *s : std::string();
}

// Runs `sql` (built from known names; the batch's values bound) and calls
// `row` for each row.
bool ForEachRow(Connection& db, const std::string& sql, const BatchKey& key,
                const std::function<void(const Statement&)>& row, ErrorState& err) {
  std::unique_ptr<Statement> st = db.Prepare(sql, StatementKind::kBuiltQuery, err);
  if (!st || !st->Run(BatchValues(key), err)) return false;
  while (st->Step(err)) row(*st);
  // A failure can come after some rows have been handed over, so they are the full result only
  // when this returns true.
  return err.ok();
}

}  // namespace

bool ForEachBatchRecord(Connection& db, const BatchKey& key, RecordOrder order,
                        std::optional<std::int64_t> limit,
                        const std::function<void(const BatchRecord&)>& each, ErrorState& err) {
  // CONSECUTIVO breaks ties between equal values, so that a limit cuts the list at the same place
  // each time.
  std::string sql =
      "SELECT CONSECUTIVO, EMPLEADO, CONCEPTO, DEPARTAMENTO, FECHA, CANTIDAD, VALOR "
      "FROM NVN" +
      BatchCondition(db) +
      (order == RecordOrder::kNumber ? " ORDER BY CONSECUTIVO"
                                     : " ORDER BY VALOR DESC, CONSECUTIVO");
  if (limit) sql += " LIMIT " + std::to_string(*limit);
  BatchRecord r;
  return ForEachRow(
      db, sql, key,
      [&](const Statement& st) {
        r.number = Real(st.Column(0));
        r.employee = Text(st.Column(1));
        r.concept_code = Text(st.Column(2));
        r.department = Text(st.Column(3));
        r.date = Text(st.Column(4));
        r.quantity = Real(st.Column(5));
        r.value = Real(st.Column(6));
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
  // The grouped column, and the table and column that name its code.
  std::string column, name = "''", join;
  switch (by) {
    case BatchGrouping::kEmployee:
      column = "n.EMPLEADO";
      name = "MAX(e.NOMBRE)";
      join = " LEFT JOIN EMP e ON e.CODIGO = n.EMPLEADO";
      break;
    case BatchGrouping::kConcept:
      column = "n.CONCEPTO";
      name = "MAX(c.DESCRIPCION)";
      join = " LEFT JOIN CPT c ON c.CODIGO = n.CONCEPTO";
      break;
    case BatchGrouping::kDepartment:
      column = "n.DEPARTAMENTO";
      break;
    case BatchGrouping::kDay:
      column = "n.FECHA";
      break;
  }
  // MAX lets the name stand beside the grouped code without being grouped itself, and LEFT JOIN
  // keeps a code that has no master row, with an empty name. The joined CODIGO must be unique, or
  // the counts and sums would multiply. The "n." prefix is needed because EMP has batch columns
  // such as TIPO_NOM too. Three records of two employees give employees 2 and records 3.
  const std::string sql = "SELECT " + column + ", " + name +
                          ", COUNT(DISTINCT n.EMPLEADO), COUNT(*), SUM(n.CANTIDAD), "
                          "SUM(n.VALOR) FROM NVN n" +
                          join + BatchCondition(db, "n.") + " GROUP BY " + column + " ORDER BY " +
                          column;
  BatchGroup g;
  return ForEachRow(
      db, sql, key,
      [&](const Statement& st) {
        g.key = Text(st.Column(0));
        g.name = Text(st.Column(1));
        g.employees = Whole(st.Column(2));
        g.records = Whole(st.Column(3));
        g.quantity = Real(st.Column(4));
        g.value = Real(st.Column(5));
        each(g);
      },
      err);
}

}  // namespace zorve::host
