#include "host/runtime/batch/batch.h"

#include <charconv>
#include <cmath>
#include <memory>
#include <optional>
#include <variant>

#include "contracts/text.h"
#include "host/data/text_codec.h"
#include "host/db/transaction.h"

namespace zorve::host {

namespace {

// " WHERE TIPO_NOM = $1 AND ... AND ENVIO = $6"; the period only (no
// batch code) when `with_batch` is false; each column name after `prefix`
// (a table alias with its point, or nothing).
std::string KeyCondition(const Connection& db, bool with_batch,
                         std::string_view prefix = {}) {
  std::string sql = " WHERE ";
  const int n = with_batch ? 6 : 5;
  for (int i = 0; i < n; ++i) {
    if (i) sql += " AND ";
    sql.append(prefix).append(kBatchColumns[i]).append(" = ").append(db.Placeholder(i + 1));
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

// A real in a form each engine reads back as the same value: the shortest
// exact form, or an infinity as `sqlite` (SQLite's JSON) or PostgreSQL
// reads one.
void AppendReal(std::string& out, double n, bool sqlite) {
  if (std::isinf(n)) {
    out += n < 0 ? "-" : "";
    out += sqlite ? "9e999" : "Infinity";
    return;
  }
  char buf[32];
  const auto r = std::to_chars(buf, buf + sizeof buf, n);
  out.append(buf, r.ptr);
}

// The ranges of `numbers` as SQLite reads them: one JSON array of
// [first, last] pairs.
Value SqliteRanges(const NumberSet& numbers) {
  std::string pairs(1, '[');
  numbers.ForEachRange([&](double first, double last) {
    if (pairs.size() > 1) pairs += ',';
    pairs += '[';
    AppendReal(pairs, first, true);
    pairs += ',';
    AppendReal(pairs, last, true);
    pairs += ']';
  });
  return Value{pairs + ']'};
}

// The ranges of `numbers` as PostgreSQL reads them: two array literals, of
// the firsts and of the lasts.
std::vector<Value> PostgresRanges(const NumberSet& numbers) {
  std::string firsts(1, '{'), lasts(1, '{');
  numbers.ForEachRange([&](double first, double last) {
    if (firsts.size() > 1) {
      firsts += ',';
      lasts += ',';
    }
    AppendReal(firsts, first, false);
    AppendReal(lasts, last, false);
  });
  return {Value{firsts + '}'}, Value{lasts + '}'}};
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

bool SameBatch(const BatchKey& a, const BatchKey& b) {
  return TextEquals(a.tipo, b.tipo) && TextEquals(a.clase, b.clase) &&
         TextEquals(a.ano, b.ano) && TextEquals(a.mes, b.mes) && TextEquals(a.prd, b.prd) &&
         TextEquals(a.envio, b.envio);
}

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
  switch (db.engine()) {
    case Engine::kSqlite:
      // The transaction holds the database's only write lock.
      err.clear();
      return true;
    case Engine::kPostgres:
      break;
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
  return PlanBatchRead(db, {&key, 1}, err) &&
         QueryCount(db, "SELECT COUNT(*) FROM NVN" + KeyCondition(db, true),
                    KeyValues(key, true), count, err) &&
         EndBatchRead(db, err);
}

bool DeleteBatch(Connection& db, const BatchKey& key, std::int64_t& deleted,
                 double& value, ErrorState& err) {
  deleted = 0;
  value = 0;
  if (!PlanBatchRead(db, {&key, 1}, err)) return false;
  const std::string condition = KeyCondition(db, true);
  const std::vector<Value> params = KeyValues(key, true);
  std::unique_ptr<Statement> st;
  // Whether the rows counted are still to be deleted by a statement apart.
  bool delete_apart = false;
  switch (db.engine()) {
    case Engine::kSqlite:
      // SQLite keeps a RETURNING clause's rows in memory until the
      // statement ends; the transaction holds the database's write lock,
      // so the batch counted is the batch deleted.
      st = RunQuery(db, "SELECT COUNT(*), SUM(VALOR) FROM NVN" + condition, params, err);
      delete_apart = true;
      break;
    case Engine::kPostgres:
      // Counted by the statement that deletes them, whatever other
      // sessions add meanwhile.
      st = db.Prepare("WITH D AS (DELETE FROM NVN" + condition +
                          " RETURNING VALOR) SELECT COUNT(*), SUM(VALOR) FROM D",
                      StatementKind::kBuiltWrite, err);
      if (st && !st->Run(params, err)) st.reset();
      break;
  }
  if (!st) return false;
  if (st->Step(err)) {
    deleted = AsInt(st->Column(0));
    value = AsReal(st->Column(1)).value_or(0);
  }
  while (st->Step(err)) {
  }
  if (!err.ok()) return false;
  st.reset();
  if (!EndBatchRead(db, err)) return false;
  if (!delete_apart || deleted == 0) return true;
  std::unique_ptr<Statement> del = RunQuery(db, "DELETE FROM NVN" + condition, params, err);
  if (!del) return false;
  while (del->Step(err)) {
  }
  return err.ok();
}

bool BatchNumbers(Connection& db, const BatchKey& key, NumberSet& numbers,
                  ErrorState& err) {
  if (!PlanBatchRead(db, {&key, 1}, err)) return false;
  std::unique_ptr<Statement> st = RunQuery(
      db, "SELECT CONSECUTIVO FROM NVN" + KeyCondition(db, true),
      KeyValues(key, true), err);
  if (!st) return false;
  numbers = NumberSet();
  while (st->Step(err)) {
    if (const std::optional<double> n = AsReal(st->Column(0))) numbers.Insert(*n);
  }
  if (!err.ok()) return false;
  st.reset();
  return EndBatchRead(db, err);
}

bool SummariseBatch(Connection& db, const BatchKey& key, const NumberSet* only,
                    std::vector<ConceptTotals>& concepts, ErrorState& err) {
  concepts.clear();
  err.clear();
  if (only != nullptr && only->empty()) return true;
  if (!PlanBatchRead(db, {&key, 1}, err)) return false;
  // The totals come from the database: the batch's rows never cross into
  // the host. The numbers to count go as ranges, a list the engine reads
  // itself; each range is a walk of the key (the batch, then the number),
  // in number order. A range of several numbers holds whole ones only
  // (NumberSet), so a number between two of them is not one of them.
  // Grouped first, then joined: one description lookup per concept.
  std::string from = " FROM NVN";
  std::vector<Value> params = KeyValues(key, true);
  std::string where = KeyCondition(db, true, "NVN.");
  if (only != nullptr) {
    const std::string p = db.Placeholder(static_cast<int>(params.size() + 1));
    switch (db.engine()) {
      case Engine::kSqlite:
        // CROSS JOIN keeps the ranges the outer loop.
        from = " FROM json_each(" + p + ") AS R CROSS JOIN NVN";
        where += " AND NVN.CONSECUTIVO BETWEEN json_extract(R.value, '$[0]') AND "
                 "json_extract(R.value, '$[1]') AND (json_extract(R.value, '$[0]') = "
                 "json_extract(R.value, '$[1]') OR CAST(NVN.CONSECUTIVO AS INTEGER) = "
                 "NVN.CONSECUTIVO)";
        params.push_back(SqliteRanges(*only));
        break;
      case Engine::kPostgres: {
        const std::string q = db.Placeholder(static_cast<int>(params.size() + 2));
        from = " FROM unnest(CAST(" + p + " AS double precision[]), CAST(" + q +
               " AS double precision[])) AS R (LO, HI) JOIN NVN ON "
               "NVN.CONSECUTIVO BETWEEN R.LO AND R.HI AND (R.LO = R.HI OR "
               "NVN.CONSECUTIVO = trunc(NVN.CONSECUTIVO))";
        for (Value& v : PostgresRanges(*only)) params.push_back(std::move(v));
        break;
      }
    }
  }
  const std::string sql =
      "SELECT G.CONCEPTO, C.DESCRIPCION, G.EMPLEADOS, G.REGISTROS, G.VALOR "
      "FROM (SELECT NVN.CONCEPTO AS CONCEPTO, COUNT(DISTINCT NVN.EMPLEADO) AS "
      "EMPLEADOS, COUNT(*) AS REGISTROS, SUM(NVN.VALOR) AS VALOR" +
      from + where +
      " GROUP BY NVN.CONCEPTO) AS G LEFT JOIN CPT C ON C.CODIGO = G.CONCEPTO "
      "ORDER BY G.CONCEPTO";
  std::unique_ptr<Statement> st = RunQuery(db, sql, params, err);
  if (!st) return false;
  while (st->Step(err)) {
    ConceptTotals totals;
    totals.concept_code = AsText(st->Column(0));
    totals.description = AsText(st->Column(1));
    totals.employees = AsInt(st->Column(2));
    totals.records = AsInt(st->Column(3));
    totals.value = AsReal(st->Column(4)).value_or(0);
    concepts.push_back(std::move(totals));
  }
  if (!err.ok()) return false;
  st.reset();
  return EndBatchRead(db, err);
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

bool ReadBatchesOnTheirKey(Connection& db, ErrorState& err) {
  switch (db.engine()) {
    case Engine::kSqlite:
      return true;  // its planner reads a batch on its key by itself
    case Engine::kPostgres:
      break;
  }
  return db.ExecuteScript("SET LOCAL enable_seqscan = off", err);
}

bool PlanBatchRead(Connection& db, std::span<const BatchKey> batches, ErrorState& err) {
  switch (db.engine()) {
    case Engine::kSqlite:
      return true;  // its planner reads a batch on its key by itself
    case Engine::kPostgres:
      break;
  }
  // Whether the batches are a third of the table or more: each batch's
  // highest number (a seek of the key) against the planner's row count.
  std::string read = "0";
  std::vector<Value> params;
  for (const BatchKey& key : batches) {
    std::string condition;
    for (int i = 0; i < 6; ++i)
      condition += std::string(i ? " AND " : " WHERE ") + kBatchColumns[i] + " = " +
                   db.Placeholder(static_cast<int>(params.size()) + i + 1);
    read += " + COALESCE((SELECT MAX(CONSECUTIVO) FROM NVN" + condition + "), 0)";
    for (Value& v : KeyValues(key, true)) params.push_back(std::move(v));
  }
  std::unique_ptr<Statement> st = db.Prepare(
      "SELECT CASE WHEN c.reltuples > 0 AND 3 * (" + read +
          ") >= c.reltuples THEN 1 ELSE 0 END FROM pg_class c WHERE c.oid = to_regclass('nvn')",
      StatementKind::kBuiltScan, err);
  if (!st || !st->Run(params, err)) return false;
  bool large = false;
  while (st->Step(err)) large = AsInt(st->Column(0)) == 1;
  if (!err.ok()) return false;
  st.reset();
  return db.ExecuteScript(large ? "SET LOCAL enable_seqscan TO DEFAULT"
                                : "SET LOCAL enable_seqscan = off",
                          err);
}

bool RaiseGroupingMemory(Connection& db, ErrorState& err) {
  switch (db.engine()) {
    case Engine::kSqlite:
      return true;  // it groups by sorting in its own cache
    case Engine::kPostgres:
      break;
  }
  std::unique_ptr<Statement> st = db.Prepare(
      "SELECT CASE WHEN pg_size_bytes(current_setting('work_mem')) < 67108864 "
      "THEN set_config('work_mem', '64MB', false) END",
      StatementKind::kBuiltQuery, err);
  if (!st || !st->Run({}, err)) return false;
  while (st->Step(err)) {
  }
  return err.ok();
}

bool EndBatchRead(Connection& db, ErrorState& err) {
  switch (db.engine()) {
    case Engine::kSqlite:
      return true;  // nothing was planned
    case Engine::kPostgres:
      break;
  }
  return db.ExecuteScript("SET LOCAL enable_seqscan TO DEFAULT", err);
}

bool RefreshBatchStatistics(Connection& db, ErrorState& err) {
  switch (db.engine()) {
    case Engine::kSqlite:
      return true;  // its plans read a batch on its key whatever its statistics say
    case Engine::kPostgres:
      break;
  }
  return InTransaction(db, err, [&] {
    // The function counts only when the table's owner made it: whoever
    // else could create one of that name in the schema would have the
    // session run their code.
    std::unique_ptr<Statement> st = RunQuery(
        db,
        "SELECT quote_ident(n.nspname) FROM pg_class c JOIN pg_namespace n ON n.oid = "
        "c.relnamespace JOIN pg_proc p ON p.pronamespace = c.relnamespace AND p.proname = " +
            db.Placeholder(1) +
            "::text AND p.pronargs = 0 AND p.prosecdef AND p.proowner = c.relowner "
            "WHERE c.oid = to_regclass('nvn') AND NOT pg_has_role(current_user, c.relowner, "
            "'USAGE') AND has_function_privilege(p.oid, 'EXECUTE')",
        {Value{std::string(kRefreshStatisticsFunction)}}, err);
    if (!st) return false;
    std::string schema;
    while (st->Step(err)) schema = AsText(st->Column(0));
    if (!err.ok()) return false;
    st.reset();
    return db.ExecuteScript(
        "SET LOCAL lock_timeout = '1s'; " +
            (schema.empty() ? std::string("ANALYZE NVN")
                            : "SELECT " + schema + "." + kRefreshStatisticsFunction + "()"),
        err);
  });
}

}  // namespace zorve::host
