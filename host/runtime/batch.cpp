/*
 * Locks, counts, sums and deletes the NVN rows of one batch, and checks its period in CPR. The
 * queries by key take their condition from KeyCondition and their parameters from KeyValues, which
 * must agree in number and order. RunQuery prepares and runs a statement, and the caller then
 * steps through its rows. Step gives false both at the end and on a failure, so the functions look
 * at err after the loop; when one returns false, its output may be partly filled.
 */
#include "host/runtime/batch.h"

#include <map>
#include <memory>
#include <optional>
#include <variant>

#include "contracts/text.h"
#include "host/data/text_codec.h"

namespace zorve::host {

namespace {

// " WHERE TIPO_NOM = $1 AND ... AND ENVIO = $6"; the period only (no
// batch code) when `with_batch` is false; each column name after `prefix`
// (a table alias with its point, or nothing).
std::string KeyCondition(const Connection& db, bool with_batch,
                         std::string_view prefix = {}) {
  // In the same order as KeyValues lists its values. ENVIO stands last so that leaving out the
  // batch code just drops the final column.
  static constexpr const char* kColumns[] = {"TIPO_NOM", "CLASE_NOM", "ANO",
                                             "MES",      "PRD",       "ENVIO"};
  std::string sql = " WHERE ";
  const int n = with_batch ? 6 : 5;
  for (int i = 0; i < n; ++i) {
    if (i) sql += " AND ";
    sql.append(prefix).append(kColumns[i]).append(" = ").append(db.Placeholder(i + 1));
  }
  return sql;
}

// The period's values are sent without trailing blanks for CPR, as its
// fetch by key sends them.
std::vector<Value> KeyValues(const BatchKey& k, bool with_batch) {
  auto period = [&](const std::string& s) {
    // For NVN the values go unchanged: "01 " stays "01 " with the batch code and becomes "01"
    // without it.
    return Value{with_batch ? s : std::string(RTrim(s))};
  };
  std::vector<Value> v = {period(k.tipo), period(k.clase), period(k.ano),
                          period(k.mes), period(k.prd)};
  if (with_batch) v.emplace_back(k.envio);
  return v;
}

// Gives a statement that has run but not yet been stepped, or null when preparing or running it
// failed, with the failure left in err.
std::unique_ptr<Statement> RunQuery(Connection& db, const std::string& sql,
                                    const std::vector<Value>& params,
                                    ErrorState& err) {
  std::unique_ptr<Statement> st = db.Prepare(sql, err);
  if (!st || !st->Run(params, err)) return nullptr;
  return st;
}

// A database null counts as 0, while text gives nothing, and callers differ on that: QueryCount
// fails, the sums add 0. Whole numbers beyond 2^53 may lose their last digits as a double.
std::optional<double> AsReal(const Value& v) {
  if (const auto* d = std::get_if<double>(&v)) return *d;
  if (const auto* i = std::get_if<std::int64_t>(&v))
    return static_cast<double>(*i);
  if (std::holds_alternative<std::monostate>(v)) return 0.0;
  return std::nullopt;
}

std::string AsText(const Value& v) {
  const auto* s = std::get_if<std::string>(&v);
  return s ? *s : std::string();
}

// The one whole number a query gives.
bool QueryCount(Connection& db, const std::string& sql,
                const std::vector<Value>& params, std::int64_t& count,
                ErrorState& err) {
  std::unique_ptr<Statement> st = RunQuery(db, sql, params, err);
  if (!st) return false;
  if (!st->Step(err)) {
    if (err.ok()) err.text = "a count gave no row";
    return false;
  }
  const std::optional<double> n = AsReal(st->Column(0));
  if (!n) {
    err.text = "a count is not a number";
    return false;
  }
  count = static_cast<std::int64_t>(*n);
  // Reads to the end, so that a failure after the first row is still reported. By then count is
  // already set.
  while (st->Step(err)) {
  }
  return err.ok();
}

}  // namespace

// The condition uses placeholders 1 to 6, so BatchValues must come first among the parameters; any
// further one starts at 7.
std::string BatchCondition(const Connection& db, std::string_view prefix) {
  return KeyCondition(db, true, prefix);
}

std::vector<Value> BatchValues(const BatchKey& key) { return KeyValues(key, true); }

namespace {

// The advisory lock's number for a batch: a 64-bit FNV-1a hash of its key,
// apart from any other use of advisory locks by the prefix. Two batches
// that share a number only wait for one another.
std::int64_t BatchLockNumber(const BatchKey& k) {
  std::uint64_t h = 14695981039346656037ull;
  auto add = [&](std::string_view s) {
    for (unsigned char c : s) h = (h ^ c) * 1099511628211ull;
    // Closes each part with a byte of its own, so that "1", "23" and "12", "3" do not hash as the
    // same run of characters.
    h = (h ^ 0x1Fu) * 1099511628211ull;
  };
  // The leading text, the order of the parts and the separator all shape the number. Processes
  // that are to exclude one another must compute it alike, so a change here would let an older and
  // a newer program work on one batch at once.
  for (std::string_view part :
       {std::string_view("zorve batch"), std::string_view(k.tipo),
        std::string_view(k.clase), std::string_view(k.ano), std::string_view(k.mes),
        std::string_view(k.prd), std::string_view(k.envio)})
    add(part);
  return static_cast<std::int64_t>(h);
}

}  // namespace

// Waits until the batch is free, and the lock then lasts until the transaction ends; the caller
// must have the transaction open around both the lock and the work it guards. Engines other than
// PostgreSQL take no lock here and report success.
bool LockBatch(Connection& db, const BatchKey& key, ErrorState& err) {
  if (db.engine() != Engine::kPostgres) {
    err.clear();
    return true;
  }
  // Run as a script, so that the lock belongs to the transaction itself
  // and no later refused statement's rollback to a savepoint releases it.
  // The statement holds nothing but a number made here.
  return db.ExecuteScript("SELECT pg_advisory_xact_lock(" +
                              std::to_string(BatchLockNumber(key)) + ")",
                          err);
}

// The globals hold Windows-1252 text and the key holds UTF-8, so the key is converted once here
// and can go to the queries as it is.
BatchKey BatchOf(const Globals& g) {
  return BatchKey{Cp1252ToUtf8(g.TIPO_NOM.view()), Cp1252ToUtf8(g.CLASE_NOM.view()),
                  Cp1252ToUtf8(g.ANO.view()),      Cp1252ToUtf8(g.MES.view()),
                  Cp1252ToUtf8(g.PRD.view()),      Cp1252ToUtf8(g.ENVIO.view())};
}

bool CountBatch(Connection& db, const BatchKey& key, std::int64_t& count,
                ErrorState& err) {
  return QueryCount(db, "SELECT COUNT(*) FROM NVN" + KeyCondition(db, true),
                    KeyValues(key, true), count, err);
}

bool DeleteBatch(Connection& db, const BatchKey& key, std::int64_t& deleted,
                 double& value, ErrorState& err) {
  // Deleting and reading VALOR in one statement makes the count and sum describe exactly the rows
  // deleted. A row with a null VALOR is counted and adds 0.
  std::unique_ptr<Statement> st = RunQuery(
      db, "DELETE FROM NVN" + KeyCondition(db, true) + " RETURNING VALOR",
      KeyValues(key, true), err);
  if (!st) return false;
  deleted = 0;
  value = 0;
  while (st->Step(err)) {
    ++deleted;
    value += AsReal(st->Column(0)).value_or(0);
  }
  return err.ok();
}

bool BatchNumbers(Connection& db, const BatchKey& key,
                  std::set<double>& numbers, ErrorState& err) {
  std::unique_ptr<Statement> st = RunQuery(
      db, "SELECT CONSECUTIVO FROM NVN" + KeyCondition(db, true),
      KeyValues(key, true), err);
  if (!st) return false;
  numbers.clear();
  while (st->Step(err)) {
    if (const std::optional<double> n = AsReal(st->Column(0))) numbers.insert(*n);
  }
  return err.ok();
}

bool SummariseBatch(Connection& db, const BatchKey& key,
                    const std::set<double>& skip,
                    std::vector<ConceptTotals>& concepts, ErrorState& err) {
  std::unique_ptr<Statement> st = RunQuery(
      db,
      "SELECT CONCEPTO, EMPLEADO, VALOR, CONSECUTIVO FROM NVN" +
          KeyCondition(db, true),
      KeyValues(key, true), err);
  if (!st) return false;
  struct Group {
    ConceptTotals totals;
    std::set<std::string> employees;
  };
  // Ordered by code, which is also the order of the resulting concepts. A std::map does not move
  // its entries as it grows, so the pointer `last` stays valid.
  std::map<std::string, Group> by_code;
  // A run writes an employee's records one after another: the last row's
  // group and employee spare most lookups.
  Group* last = nullptr;
  std::string last_code, last_employee;
  while (st->Step(err)) {
    const std::optional<double> number = AsReal(st->Column(3));
    // An exact comparison of doubles works because BatchNumbers reads CONSECUTIVO through the same
    // AsReal.
    if (number && skip.count(*number) != 0) continue;
    std::string code = AsText(st->Column(0));
    std::string employee = AsText(st->Column(1));
    // A new code needs its employee inserted even when the employee is the same as in the row
    // before: rows A/7, A/7, B/7 must count 7 once under A and once under B. Rows in another order
    // give the same result, as the set drops repeats.
    if (last == nullptr || code != last_code) {
      last = &by_code[code];
      last_code = std::move(code);
      last_employee.clear();
      last->employees.insert(employee);
    } else if (employee != last_employee) {
      last->employees.insert(employee);
    }
    last_employee = std::move(employee);
    ++last->totals.records;
    last->totals.value += AsReal(st->Column(2)).value_or(0);
  }
  if (!err.ok()) return false;

  // Prepared once and run again for each concept. The loop below reads each result to its end
  // before the next run, and a code without a row in CPT keeps its totals but gets no description.
  std::unique_ptr<Statement> describe =
      db.Prepare("SELECT DESCRIPCION FROM CPT WHERE CODIGO = " + db.Placeholder(1), err);
  if (!describe) return false;
  // Emptied only now, so a failure while reading the rows leaves the caller's list as it was.
  concepts.clear();
  for (auto& [code, group] : by_code) {
    ConceptTotals& totals = group.totals;
    totals.concept_code = code;
    totals.employees = static_cast<std::int64_t>(group.employees.size());
    const Value param{code};
    if (!describe->Run({&param, 1}, err)) return false;
    if (describe->Step(err)) {
      totals.description = AsText(describe->Column(0));
      while (describe->Step(err)) {
      }
    }
    if (!err.ok()) return false;
    concepts.push_back(std::move(totals));
  }
  return true;
}

// The return value tells whether the query worked, and `exists` holds the answer; it is left
// untouched on failure.
bool PeriodExists(Connection& db, const BatchKey& key, bool& exists,
                  ErrorState& err) {
  std::int64_t n = 0;
  if (!QueryCount(db, "SELECT COUNT(*) FROM CPR" + KeyCondition(db, false),
                  KeyValues(key, false), n, err))
    return false;
  exists = n > 0;
  return true;
}

bool CountMasterRows(Connection& db, std::int64_t& count, ErrorState& err) {
  return QueryCount(db, "SELECT COUNT(*) FROM MADJ", {}, count, err);
}

}  // namespace zorve::host
