#include "host/runtime/deferred_adds.h"

#include <string>

#include "contracts/records.h"
#include "host/schema/schema_builder.h"
#include "host/runtime/query_value.h"

namespace zorve::host {

namespace {

// Objects on the table `$1` that the schema does not make: triggers,
// rules, foreign keys, other unique or exclusion constraints, other
// indexes, views reading it, inheritance, row security, another kind of
// relation.
constexpr const char* kExtrasSql = R"sql(
SELECT (SELECT count(*) FROM pg_trigger WHERE tgrelid = c.oid AND NOT tgisinternal)
     + (SELECT count(*) FROM pg_rewrite WHERE ev_class = c.oid)
     + (SELECT count(*) FROM pg_constraint
          WHERE conrelid = c.oid AND contype NOT IN ('p', 'c', 'n'))
     + (SELECT count(*) FROM pg_index WHERE indrelid = c.oid AND NOT indisprimary)
     + (SELECT count(*) FROM pg_depend d JOIN pg_rewrite r ON r.oid = d.objid
          WHERE d.classid = 'pg_rewrite'::regclass AND d.refobjid = c.oid
            AND r.ev_class <> c.oid)
     + (SELECT count(*) FROM pg_inherits WHERE inhparent = c.oid OR inhrelid = c.oid)
     + CASE WHEN c.relkind = 'r' AND NOT c.relrowsecurity THEN 0 ELSE 1 END
FROM pg_class c WHERE c.oid = to_regclass($1)
)sql";

// Columns (type, not null, collation, identity, default) and constraint
// definitions of a table, as one text, to compare two tables by.
constexpr const char* kShapeSql = R"sql(
SELECT (SELECT string_agg(a.attname || ' ' || format_type(a.atttypid, a.atttypmod)
                          || ' ' || a.attnotnull::text || ' ' || a.attcollation::text || ' '
                          || a.attidentity::text || a.attgenerated::text || ' '
                          || coalesce(pg_get_expr(d.adbin, d.adrelid), ''),
                          ', ' ORDER BY a.attname)
          FROM pg_attribute a LEFT JOIN pg_attrdef d
            ON d.adrelid = a.attrelid AND d.adnum = a.attnum
          WHERE a.attrelid = c.oid AND a.attnum > 0 AND NOT a.attisdropped)
       || ' / ' ||
       coalesce((SELECT string_agg(pg_get_constraintdef(k.oid), ', '
                                   ORDER BY pg_get_constraintdef(k.oid))
                   FROM pg_constraint k WHERE k.conrelid = c.oid), '')
FROM pg_class c WHERE c.oid = to_regclass($1)
)sql";

constexpr const char* kShapeTable = "zorve_schema_shape";

// Functions besides the server's own: a query could call one that reads
// a table it does not name.
constexpr const char* kUserFunctionsSql = R"sql(
SELECT count(*) FROM pg_proc p JOIN pg_namespace n ON n.oid = p.pronamespace
WHERE n.nspname NOT IN ('pg_catalog', 'information_schema')
)sql";

// The first column of the one row `sql` gives for `param`.
bool QueryValue(Connection& db, const char* sql, const std::string& param,
                Value& out, ErrorState& err) {
  const Value params[] = {Value{param}};
  return QueryValue(db, sql, params, out, err);
}

// Whether the table carries exactly the schema's own definition and
// nothing else: it is compared with the table the schema builder makes,
// made for the comparison and dropped again.
bool OnlyOwnConstraints(Connection& db, TableId id, bool& own, ErrorState& err) {
  own = false;
  std::string name(LayoutOf(id).table);
  for (char& c : name) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  Value extras;
  if (!QueryValue(db, kExtrasSql, name, extras, err)) return false;
  const auto* n = std::get_if<std::int64_t>(&extras);
  if (n == nullptr || *n != 0) return true;

  std::string create = CreateTableSql(SchemaTable(id), Engine::kPostgres);
  const std::string head = "CREATE TABLE " + std::string(LayoutOf(id).table) + " (";
  if (create.rfind(head, 0) != 0) return true;
  create.replace(0, head.size(), "CREATE TEMPORARY TABLE " + std::string(kShapeTable) + " (");
  // A role that may not make temporary tables keeps every add on its own.
  ErrorState refused;
  if (!db.ExecuteScript(create, refused)) return true;
  Value ours, theirs;
  const bool read = QueryValue(db, kShapeSql, name, theirs, err) &&
                    QueryValue(db, kShapeSql, kShapeTable, ours, err);
  ErrorState dropped;
  if (!db.ExecuteScript("DROP TABLE " + std::string(kShapeTable), dropped) && read) {
    err = dropped;
    return false;
  }
  if (!read) return false;
  const auto* a = std::get_if<std::string>(&ours);
  const auto* b = std::get_if<std::string>(&theirs);
  // The temporary table's constraints are named after it; their
  // definitions are not.
  own = a != nullptr && b != nullptr && *a == *b;
  return true;
}

// SQLite: triggers anywhere (one on another table could write the table
// or read what the run adds) and indexes of the table's own.
constexpr const char* kSqliteExtrasSql = R"sql(
SELECT (SELECT count(*) FROM sqlite_master WHERE type = 'trigger')
     + (SELECT count(*) FROM sqlite_master
          WHERE type = 'index' AND tbl_name = ?1 COLLATE NOCASE)
)sql";

constexpr const char* kSqliteTableSql =
    "SELECT sql FROM sqlite_master WHERE type = 'table' AND name = ?1 COLLATE NOCASE";

// The definition after the table's name, which a rebuild's rename may
// have quoted.
std::string_view DefinitionBody(std::string_view create) {
  const std::size_t open = create.find('(');
  return open == std::string_view::npos ? std::string_view() : create.substr(open);
}

// Whether a SQLite table is exactly the schema's: defined as the schema
// builder defines it, with nothing of its own and no trigger anywhere.
bool SqliteOnlyOwnDefinition(Connection& db, TableId id, bool& own,
                             ErrorState& err) {
  own = false;
  const std::string name(LayoutOf(id).table);
  Value extras, stored;
  if (!QueryValue(db, kSqliteExtrasSql, name, extras, err) ||
      !QueryValue(db, kSqliteTableSql, name, stored, err))
    return false;
  const auto* n = std::get_if<std::int64_t>(&extras);
  const auto* sql = std::get_if<std::string>(&stored);
  if (n == nullptr || *n != 0 || sql == nullptr) return true;
  const std::string ours = CreateTableSql(SchemaTable(id), Engine::kSqlite);
  own = !DefinitionBody(ours).empty() && DefinitionBody(*sql) == DefinitionBody(ours);
  return true;
}

// The columns an add binds: the layout's, then those the host adds (the
// run log's run and employee).
std::vector<std::string> Columns(TableId id) {
  std::vector<std::string> out;
  for (const ColumnDef& c : TableColumns(SchemaTable(id))) out.emplace_back(c.name);
  return out;
}

}  // namespace

void HoldReadTables(Connection& db) {
  if (db.engine() != Engine::kPostgres) return;
  ErrorState ignored;
  Value functions;
  if (!QueryValue(db, kUserFunctionsSql, std::span<const Value>(), functions, ignored)) return;
  const auto* n = std::get_if<std::int64_t>(&functions);
  if (n == nullptr || *n != 0) return;
  static const std::vector<std::string> kRead = {
      "CPR", "CPT", "EMP", "MADJ", "OGR", "NVDJ", "TIM", "VSV", "VARCPT"};
  db.HoldForReading(kRead, ignored);
}

DeferredAdds::~DeferredAdds() {
  if (started_) {
    ErrorState ignored;
    db_.EndDeferredAdds(ignored);
  }
}

bool DeferredAdds::Prepare(ErrorState& err) {
  err.clear();
  // On SQLite the run holds the database's only write lock already; its
  // log lines are few and go one by one.
  if (db_.engine() == Engine::kSqlite)
    return SqliteOnlyOwnDefinition(db_, TableId::NVN, nvn_, err);
  if (!OnlyOwnConstraints(db_, TableId::NVN, nvn_, err) ||
      !OnlyOwnConstraints(db_, TableId::RRU, rru_, err))
    return false;
  // No view reads a deferred table (OnlyOwnConstraints); without functions
  // of the user's, a query reads one only by naming it.
  Value functions;
  if ((nvn_ || rru_) && !QueryValue(db_, kUserFunctionsSql, std::span<const Value>(), functions, err))
    return false;
  const auto* n = std::get_if<std::int64_t>(&functions);
  read_by_name_only_ = n != nullptr && *n == 0;
  // Run as a script, so that the lock belongs to the transaction itself
  // and no later refused statement's rollback to a savepoint releases it.
  // A role that may only add rows cannot take it: its adds go one by one.
  ErrorState refused;
  if (nvn_ && !db_.ExecuteScript("LOCK TABLE NVN IN SHARE ROW EXCLUSIVE MODE", refused))
    nvn_ = false;
  return true;
}

bool DeferredAdds::Start(const BatchKey& batch, const std::set<double>& numbers,
                         ErrorState& err) {
  err.clear();
  if (nvn_) {
    Connection::DeferredTable t;
    t.table = NVN::kLayout.table;
    t.columns = Columns(TableId::NVN);
    const std::pair<const FieldDef*, const std::string*> prefix[] = {
        {&NVN::TIPO_NOM, &batch.tipo}, {&NVN::CLASE_NOM, &batch.clase},
        {&NVN::ANO, &batch.ano},       {&NVN::MES, &batch.mes},
        {&NVN::PRD, &batch.prd},       {&NVN::ENVIO, &batch.envio}};
    for (const auto& [field, value] : prefix) {
      t.key_prefix.emplace_back(
          static_cast<std::size_t>(FieldIndex(NVN::kLayout, field->column)), Value{*value});
    }
    t.number = static_cast<std::size_t>(FieldIndex(NVN::kLayout, NVN::CONSECUTIVO.column));
    t.numbers.assign(numbers.begin(), numbers.end());
    t.read_by_name_only = read_by_name_only_;
    started_ = db_.DeferAdds(t, err) || started_;
    if (!err.ok()) return false;
  }
  if (rru_) {
    Connection::DeferredTable t;
    t.table = RRU::kLayout.table;
    t.columns = Columns(TableId::RRU);
    t.read_by_name_only = read_by_name_only_;
    started_ = db_.DeferAdds(t, err) || started_;
    if (!err.ok()) return false;
  }
  return true;
}

bool DeferredAdds::Finish(ErrorState& err) {
  err.clear();
  if (!started_) return true;
  started_ = false;
  return db_.EndDeferredAdds(err);
}

}  // namespace zorve::host
