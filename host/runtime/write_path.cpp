#include "host/runtime/write_path.h"

#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "contracts/records.h"
#include "host/db/value_cast.h"
#include "host/runtime/query_value.h"
#include "host/runtime/batch/batch.h"
#include "host/runtime/roles/guard_functions.h"
#include "host/runtime/roles/statistics_function.h"
#include "host/schema/schema_builder.h"

namespace zorve::host {

namespace {

// The one whole number `sql` gives for `params`, or -1 when it gives none.
bool QueryCount(Connection& db, std::string_view sql, std::span<const Value> params,
                std::int64_t& out, ErrorState& err) {
  Value v;
  if (!QueryValue(db, sql, params, v, err)) return false;
  const auto* n = std::get_if<std::int64_t>(&v);
  out = n != nullptr ? *n : -1;
  return true;
}

bool QueryCount(Connection& db, std::string_view sql, std::int64_t& out,
                ErrorState& err) {
  return QueryCount(db, sql, std::span<const Value>(), out, err);
}

// ---- PostgreSQL ----

// The guards of `zorve roles` (guard_functions.h) are the schema's own:
// they change no row and read no table the library reads, and refuse a
// whole statement or let it be. A trigger counts as one only when its
// function is, name and body, the program's own (OwnGuardCondition takes
// its texts from $2 on).
std::string NotOwnGuard(const Connection& db) {
  return "NOT EXISTS (SELECT 1 FROM pg_proc p WHERE p.oid = t.tgfoid AND " +
         OwnGuardCondition(db, 2) + ")";
}

std::vector<Value> WithGuardValues(std::vector<Value> params) {
  for (Value& v : OwnGuardValues()) params.push_back(std::move(v));
  return params;
}

// Objects on the table `$1` that the schema does not make: triggers (but
// the guards), rules, foreign keys, other unique or exclusion constraints,
// views reading it, inheritance, row security, another kind of relation.
// (Its indexes are compared with the schema's in its shape.)
std::string ExtrasSql(const Connection& db) {
  return R"sql(
SELECT (SELECT count(*) FROM pg_trigger t WHERE t.tgrelid = c.oid AND NOT t.tgisinternal
          AND )sql" + NotOwnGuard(db) + R"sql()
     + (SELECT count(*) FROM pg_rewrite WHERE ev_class = c.oid)
     + (SELECT count(*) FROM pg_constraint
          WHERE conrelid = c.oid AND contype NOT IN ('p', 'c', 'n'))
     + (SELECT count(*) FROM pg_depend d JOIN pg_rewrite r ON r.oid = d.objid
          WHERE d.classid = 'pg_rewrite'::regclass AND d.refobjid = c.oid
            AND r.ev_class <> c.oid)
     + (SELECT count(*) FROM pg_inherits WHERE inhparent = c.oid OR inhrelid = c.oid)
     + CASE WHEN c.relkind = 'r' AND NOT c.relrowsecurity THEN 0 ELSE 1 END
FROM pg_class c WHERE c.oid = to_regclass($1)
)sql";
}

// Columns (type, not null, collation, identity, default), constraint
// definitions and indexes other than the primary key's (unique or not,
// method, keys, predicate) of a table, as one text, to compare two tables
// by.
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
       || ' / ' ||
       coalesce((SELECT string_agg(x.d, ', ' ORDER BY x.d)
                   FROM (SELECT CASE WHEN i.indisunique THEN 'unique ' ELSE '' END
                                || regexp_replace(pg_get_indexdef(i.indexrelid),
                                                  '^.* USING ', '') AS d
                           FROM pg_index i
                           WHERE i.indrelid = c.oid AND NOT i.indisprimary) AS x), '')
FROM pg_class c WHERE c.oid = to_regclass($1)
)sql";

constexpr const char* kShapeTable = "zorve_schema_shape";

// Functions besides the server's own, the guards (which no query can
// call: they are trigger functions) and the refresh of NVN's statistics
// (which changes no row): a query could call one that reads a table it
// does not name. ($1 is unused, for the guards' texts from $2.)
std::string UserFunctionsSql(const Connection& db) {
  return "SELECT count(*) FROM pg_proc p JOIN pg_namespace n ON n.oid = p.pronamespace "
         "WHERE n.nspname NOT IN ('pg_catalog', 'information_schema') AND $1::text IS "
         "NOT NULL AND NOT " + OwnGuardCondition(db, 2) +
         " AND NOT (p.prosecdef AND p.proname = '" + kRefreshStatisticsFunction +
         "' AND p.pronargs = 0 AND p.prosrc = '" + kStatisticsFunctionBody + "')";
}

// Triggers of the user's (not the guards) and rules that change rows, on
// any table but the server's own (its settings view has rules that change
// settings). ($1 as above.)
std::string RowChangersSql(const Connection& db) {
  return "SELECT (SELECT count(*) FROM pg_trigger t WHERE NOT t.tgisinternal AND "
         "$1::text IS NOT NULL AND " + NotOwnGuard(db) + ") + "
         "(SELECT count(*) FROM pg_rewrite r JOIN pg_class c ON c.oid = r.ev_class "
         "JOIN pg_namespace n ON n.oid = c.relnamespace WHERE r.ev_type <> '1' AND "
         "n.nspname NOT IN ('pg_catalog', 'information_schema'))";
}

// Whether the table carries exactly the schema's own definition and
// nothing else: it is compared with the table the schema builder makes,
// made for the comparison and dropped again.
bool PostgresAsSchema(Connection& db, TableId id, bool& own, ErrorState& err) {
  own = false;
  std::string name(LayoutOf(id).table);
  for (char& c : name) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  const Value param[] = {Value{name}};
  const std::vector<Value> extras_params = WithGuardValues({Value{name}});
  std::int64_t extras = -1;
  if (!QueryCount(db, ExtrasSql(db), extras_params, extras, err)) return false;
  if (extras != 0) return true;

  std::string create = CreateTableSql(SchemaTable(id), db.engine());
  const std::string head = "CREATE TABLE " + std::string(LayoutOf(id).table) + " (";
  if (create.rfind(head, 0) != 0) return true;
  create.replace(0, head.size(), "CREATE TEMPORARY TABLE " + std::string(kShapeTable) + " (");
  // The schema's own indexes on it too, named after it.
  const TableDef& table = SchemaTable(id);
  for (std::size_t i = 0; i < table.indexes.size(); ++i) {
    std::string index = CreateIndexSql(table, table.indexes[i]);
    const std::string index_head = "CREATE INDEX " + std::string(table.indexes[i].name) + " ON " +
                                   std::string(LayoutOf(id).table) + " (";
    if (index.rfind(index_head, 0) != 0) return true;
    index.replace(0, index_head.size(), "CREATE INDEX " + std::string(kShapeTable) + "_" +
                                            std::to_string(i) + " ON " + kShapeTable + " (");
    create += "; " + index;
  }
  // A role that may not make temporary tables keeps every add on its own.
  ErrorState refused;
  if (!db.ExecuteScript(create, refused)) return true;
  Value ours, theirs;
  const Value shape_param[] = {Value{std::string(kShapeTable)}};
  const bool read = QueryValue(db, kShapeSql, param, theirs, err) &&
                    QueryValue(db, kShapeSql, shape_param, ours, err);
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

// Functions named as the guards are whose name and body are not the
// program's guards. ($1 as above.)
std::string GuardsOfAnotherVersionSql(const Connection& db) {
  return "SELECT count(*) FROM pg_proc p JOIN pg_namespace n ON n.oid = p.pronamespace "
         "WHERE n.nspname NOT IN ('pg_catalog', 'information_schema') AND $1::text IS "
         "NOT NULL AND p.proname LIKE 'zorve\\_guard\\_%' AND NOT " +
         OwnGuardCondition(db, 2);
}

bool ReadPostgresFacts(Connection& db, DatabaseFacts& f, ErrorState& err) {
  std::int64_t functions = -1, changers = -1, stale = -1;
  const std::vector<Value> guards = WithGuardValues({Value{std::string("-")}});
  if (!PostgresAsSchema(db, TableId::NVN, f.nvn_as_schema, err) ||
      !PostgresAsSchema(db, TableId::RRU, f.rru_as_schema, err) ||
      !QueryCount(db, UserFunctionsSql(db), guards, functions, err) ||
      !QueryCount(db, RowChangersSql(db), guards, changers, err) ||
      !QueryCount(db, GuardsOfAnotherVersionSql(db), guards, stale, err))
    return false;
  f.user_functions = functions != 0;
  f.triggers = changers != 0;
  f.guards_of_another_version = stale != 0;
  return true;
}

// ---- SQLite ----

// Triggers anywhere (one on another table could write the table or read
// what the run adds), temporary ones included.
constexpr const char* kSqliteTriggersSql =
    "SELECT (SELECT count(*) FROM main.sqlite_master WHERE type = 'trigger') + "
    "(SELECT count(*) FROM temp.sqlite_master WHERE type = 'trigger')";

constexpr const char* kSqliteIndexesSql =
    "SELECT count(*) FROM main.sqlite_master WHERE type = 'index' AND "
    "tbl_name = ?1 COLLATE NOCASE";

constexpr const char* kSqliteTableSql =
    "SELECT sql FROM main.sqlite_master WHERE type = 'table' AND name = ?1 "
    "COLLATE NOCASE";

constexpr const char* kSqliteTempObjectsSql = "SELECT count(*) FROM temp.sqlite_master";

// The definition after the table's name, which a rebuild's rename may
// have quoted.
std::string_view DefinitionBody(std::string_view create) {
  const std::size_t open = create.find('(');
  return open == std::string_view::npos ? std::string_view() : create.substr(open);
}

// Whether a SQLite table is defined as the schema builder defines it.
bool SqliteAsSchema(Connection& db, TableId id, bool& own, ErrorState& err) {
  own = false;
  const Value param[] = {Value{std::string(LayoutOf(id).table)}};
  Value stored;
  if (!QueryValue(db, kSqliteTableSql, param, stored, err)) return false;
  const auto* sql = std::get_if<std::string>(&stored);
  if (sql == nullptr) return true;
  const std::string ours = CreateTableSql(SchemaTable(id), db.engine());
  own = !DefinitionBody(ours).empty() && DefinitionBody(*sql) == DefinitionBody(ours);
  return true;
}

// Whether SUM adds reals up one after another, as WrittenTotals does:
// SQLite 3.43 and later add them up with a compensated sum.
bool SqlitePlainSum(Connection& db, bool& plain, ErrorState& err) {
  plain = false;
  Value v;
  if (!QueryValue(db, "SELECT sqlite_version()", {}, v, err)) return false;
  const std::string version = TextOf(v);
  unsigned major = 0, minor = 0;
  if (std::sscanf(version.c_str(), "%u.%u", &major, &minor) == 2)
    plain = major == 3 && minor < 43;
  return true;
}

bool ReadSqliteFacts(Connection& db, DatabaseFacts& f, ErrorState& err) {
  std::int64_t triggers = -1, nvn_indexes = -1, temp_objects = -1;
  const Value nvn[] = {Value{std::string(NVN::kLayout.table)}};
  bool nvn_table = false;
  if (!QueryCount(db, kSqliteTriggersSql, triggers, err) ||
      !QueryCount(db, kSqliteIndexesSql, nvn, nvn_indexes, err) ||
      !QueryCount(db, kSqliteTempObjectsSql, temp_objects, err) ||
      !SqliteAsSchema(db, TableId::NVN, nvn_table, err) ||
      !SqliteAsSchema(db, TableId::RRU, f.rru_as_schema, err) ||
      !SqlitePlainSum(db, f.plain_sum, err))
    return false;
  f.triggers = triggers != 0;
  f.nvn_as_schema = nvn_table;
  f.nvn_own_index = nvn_indexes != 0;
  f.connection_objects = temp_objects != 0;
  f.user_functions = false;  // SQLite has none a database could hold
  return true;
}

}  // namespace

WritePath ChooseWritePath(const DatabaseFacts& f, bool step_after_entry) {
  WritePath p;
  switch (f.engine) {
    case Engine::kSqlite:
      // The host checks the schema's own column rules, on the rows the run
      // adds to NVN and RRU: nothing else may hold a CHECK that a write of
      // the run meets (an operator's CHECK, a trigger's write to any table).
      p.skip_checks = f.nvn_as_schema && f.rru_as_schema && !f.triggers;
      p.nvn_apart = f.nvn_as_schema && !f.nvn_own_index && !f.triggers;
      p.side_connection = p.nvn_apart && !f.connection_objects;
      p.kept_totals = p.nvn_apart && f.plain_sum && !step_after_entry;
      break;
    case Engine::kPostgres:
      p.nvn_apart = f.nvn_as_schema;
      p.rru_apart = f.rru_as_schema;
      p.read_by_name_only = !f.user_functions;
      p.hold_read_tables = !f.user_functions;
      p.kept_totals = p.nvn_apart && !f.triggers && !step_after_entry;
      p.guards_of_another_version = f.guards_of_another_version;
      break;
  }
  return p;
}

bool ReadDatabaseFacts(Connection& db, DatabaseFacts& facts, ErrorState& err) {
  err.clear();
  facts = DatabaseFacts{};
  facts.engine = db.engine();
  DatabaseFacts read = facts;
  bool ok = false;
  switch (db.engine()) {
    case Engine::kSqlite:
      ok = ReadSqliteFacts(db, read, err);
      break;
    case Engine::kPostgres:
      ok = ReadPostgresFacts(db, read, err);
      break;
  }
  if (ok) facts = read;
  return ok;
}

bool DecideWritePath(Connection& db, bool step_after_entry, WritePath& path,
                     ErrorState& err) {
  DatabaseFacts facts;
  if (!ReadDatabaseFacts(db, facts, err)) return false;
  path = ChooseWritePath(facts, step_after_entry);
  return true;
}

bool ReadsAhead(Engine engine) {
  switch (engine) {
    case Engine::kSqlite:
      return false;  // a fetch is a lookup in-process
    case Engine::kPostgres:
      return true;  // each fetch is a round trip
  }
  return false;
}

}  // namespace zorve::host
