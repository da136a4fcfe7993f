#include "host/runtime/batch.h"

#include <charconv>
#include <cmath>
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
    return Value{with_batch ? s : std::string(RTrim(s))};
  };
  std::vector<Value> v = {period(k.tipo), period(k.clase), period(k.ano),
                          period(k.mes), period(k.prd)};
  if (with_batch) v.emplace_back(k.envio);
  return v;
}

std::unique_ptr<Statement> RunQuery(Connection& db, const std::string& sql,
                                    const std::vector<Value>& params,
                                    ErrorState& err) {
  std::unique_ptr<Statement> st = db.Prepare(sql, err);
  if (!st || !st->Run(params, err)) return nullptr;
  return st;
}

std::optional<double> AsReal(const Value& v) {
  if (const auto* d = std::get_if<double>(&v)) return *d;
  if (const auto* i = std::get_if<std::int64_t>(&v))
    return static_cast<double>(*i);
  if (std::holds_alternative<std::monostate>(v)) return 0.0;
  return std::nullopt;
}

std::int64_t AsInt(const Value& v) {
  return static_cast<std::int64_t>(AsReal(v).value_or(0));
}

// `numbers` as one text the engine reads as a list: a JSON array for
// SQLite, an array literal for PostgreSQL. Shortest exact forms.
std::string NumberList(Engine engine, const std::set<double>& numbers) {
  const bool sqlite = engine == Engine::kSqlite;
  std::string out(1, sqlite ? '[' : '{');
  char buf[32];
  for (double n : numbers) {
    if (out.size() > 1) out += ',';
    if (std::isinf(n)) {  // forms each engine reads as an infinity
      out += n < 0 ? "-" : "";
      out += sqlite ? "9e999" : "Infinity";
      continue;
    }
    if (std::isnan(n)) {  // only PostgreSQL stores one in a real column
      out += "NaN";
      continue;
    }
    const auto r = std::to_chars(buf, buf + sizeof buf, n);
    out.append(buf, r.ptr);
  }
  out += sqlite ? ']' : '}';
  return out;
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
  while (st->Step(err)) {
  }
  return err.ok();
}

}  // namespace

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
    h = (h ^ 0x1Fu) * 1099511628211ull;
  };
  for (std::string_view part :
       {std::string_view("zorve batch"), std::string_view(k.tipo),
        std::string_view(k.clase), std::string_view(k.ano), std::string_view(k.mes),
        std::string_view(k.prd), std::string_view(k.envio)})
    add(part);
  return static_cast<std::int64_t>(h);
}

}  // namespace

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
  // The totals come from the database: the batch's rows never cross into
  // the host. The records to skip go as one parameter, a list the engine
  // reads itself.
  // Grouped first, then joined: one description lookup per concept.
  std::string sql =
      "SELECT G.CONCEPTO, C.DESCRIPCION, G.EMPLEADOS, G.REGISTROS, G.VALOR "
      "FROM (SELECT CONCEPTO, COUNT(DISTINCT EMPLEADO) AS EMPLEADOS, "
      "COUNT(*) AS REGISTROS, SUM(VALOR) AS VALOR FROM NVN" +
      KeyCondition(db, true);
  std::vector<Value> params = KeyValues(key, true);
  if (!skip.empty()) {
    const std::string p = db.Placeholder(static_cast<int>(params.size() + 1));
    sql += db.engine() == Engine::kSqlite
               ? " AND CONSECUTIVO NOT IN (SELECT value FROM json_each(" + p + "))"
               : " AND CONSECUTIVO <> ALL (CAST(" + p + " AS double precision[]))";
    params.emplace_back(NumberList(db.engine(), skip));
  }
  sql += " GROUP BY CONCEPTO) AS G LEFT JOIN CPT C ON C.CODIGO = G.CONCEPTO "
         "ORDER BY G.CONCEPTO";
  std::unique_ptr<Statement> st = RunQuery(db, sql, params, err);
  if (!st) return false;
  concepts.clear();
  while (st->Step(err)) {
    ConceptTotals totals;
    totals.concept_code = AsText(st->Column(0));
    totals.description = AsText(st->Column(1));
    totals.employees = AsInt(st->Column(2));
    totals.records = AsInt(st->Column(3));
    totals.value = AsReal(st->Column(4)).value_or(0);
    concepts.push_back(std::move(totals));
  }
  return err.ok();
}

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
