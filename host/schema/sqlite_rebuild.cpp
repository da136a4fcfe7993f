#include "host/schema/sqlite_rebuild.h"

#include <algorithm>
#include <memory>
#include <optional>

#include "host/schema/schema_builder.h"

namespace zorve::host {

namespace {

// The first column of every row of `sql` run with `params`, as text.
bool Texts(Connection& db, const std::string& sql,
           std::initializer_list<Value> params, std::vector<std::string>& out,
           ErrorState& err) {
  out.clear();
  std::unique_ptr<Statement> stmt = db.Prepare(sql, err);
  if (!stmt || !stmt->Run({params.begin(), params.size()}, err)) return false;
  while (stmt->Step(err)) {
    const Value v = stmt->Column(0);
    const auto* s = std::get_if<std::string>(&v);
    out.push_back(s ? *s : std::string());
  }
  return err.ok();
}

std::string Upper(std::string s) {
  for (char& c : s) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return s;
}

std::string Quoted(std::string_view name) {
  std::string out = "\"";
  for (char c : name) {
    if (c == '"') out += '"';
    out += c;
  }
  return out + "\"";
}

// The stored CREATE statement of table or index `name` (any case), if any.
bool StoredSql(Connection& db, std::string_view type, std::string_view name,
               std::optional<std::string>& sql, ErrorState& err) {
  std::vector<std::string> rows;
  if (!Texts(db,
             "SELECT sql FROM sqlite_master WHERE type = ?1 AND "
             "upper(name) = ?2",
             {Value{std::string(type)}, Value{Upper(std::string(name))}}, rows,
             err)) {
    return false;
  }
  sql.reset();
  if (!rows.empty()) sql = rows.front();
  return true;
}

bool Columns(Connection& db, const std::string& table,
             std::vector<std::string>& names, ErrorState& err) {
  return Texts(db, "SELECT name FROM pragma_table_info(?1)",
               {Value{table}}, names, err);
}

// Makes the indexes `table` defines; an existing one of another
// definition is made again.
bool MakeIndexes(Connection& db, const TableDef& table, bool fresh,
                 ErrorState& err) {
  for (const IndexDef& index : table.indexes) {
    const std::string want = CreateIndexSql(table, index);
    if (!fresh) {
      std::optional<std::string> have;
      if (!StoredSql(db, "index", index.name, have, err)) return false;
      if (have && *have == want) continue;
      if (have && !db.ExecuteScript("DROP INDEX " + Quoted(index.name), err)) {
        return false;
      }
    }
    if (!db.ExecuteScript(want, err)) return false;
  }
  return true;
}

bool Rebuild(Connection& db, const TableDef& table, ErrorState& err) {
  const std::string name(table.layout->table);
  const std::string aside = "zorve_old_" + name;
  // The operator's own indexes and triggers on the table go with it; they
  // are made again over the new table.
  std::vector<std::string> own;
  std::string not_ours;
  for (const IndexDef& index : table.indexes) {
    not_ours += " AND upper(name) <> '" + Upper(std::string(index.name)) + "'";
  }
  if (!Texts(db,
             "SELECT sql FROM sqlite_master WHERE type IN ('index', 'trigger') "
             "AND sql IS NOT NULL AND upper(tbl_name) = ?1" + not_ours +
                 " ORDER BY type, name",
             {Value{Upper(name)}}, own, err)) {
    return false;
  }
  std::vector<std::string> old_columns, new_columns;
  if (!Columns(db, name, old_columns, err)) return false;
  // Old rows come in the order they were stored: by rowid, where the old
  // table has one.
  bool has_rowid = false;
  {
    ErrorState probe;
    has_rowid = db.Prepare("SELECT rowid FROM " + Quoted(name) + " WHERE 0",
                           probe) != nullptr;
  }
  if (!db.ExecuteScript("ALTER TABLE " + Quoted(name) + " RENAME TO " +
                            Quoted(aside),
                        err) ||
      !db.ExecuteScript(CreateTableSql(table, Engine::kSqlite), err) ||
      !Columns(db, name, new_columns, err)) {
    return false;
  }
  std::string common;
  for (const std::string& c : new_columns) {
    const bool kept = std::any_of(
        old_columns.begin(), old_columns.end(),
        [&](const std::string& o) { return Upper(o) == Upper(c); });
    if (!kept) continue;
    if (!common.empty()) common += ", ";
    common += Quoted(c);
  }
  std::string copy;
  if (!common.empty()) {
    copy = "INSERT INTO " + Quoted(name) + " (" + common + ") SELECT " +
           common + " FROM " + Quoted(aside) +
           (has_rowid ? " ORDER BY rowid" : "") + ";\n";
  }
  if (table.line_id && !table.id_by_host) {
    // An ID never given twice stays so: the numbering goes on from where
    // the old table's left off.
    copy += "UPDATE sqlite_sequence SET seq = (SELECT seq FROM sqlite_sequence "
            "WHERE name = '" + aside + "') WHERE name = '" + name +
            "' AND seq < (SELECT seq FROM sqlite_sequence WHERE name = '" +
            aside + "');\n";
  }
  copy += "DROP TABLE " + Quoted(aside) + ";\n";
  if (!db.ExecuteScript(copy, err)) return false;
  if (!MakeIndexes(db, table, /*fresh=*/true, err)) return false;
  for (const std::string& sql : own) {
    if (!db.ExecuteScript(sql, err)) return false;
  }
  return true;
}

}  // namespace

bool BringSqliteTablesToDefinition(Connection& db,
                                   std::vector<std::string>& rebuilt,
                                   ErrorState& err) {
  rebuilt.clear();
  // Renaming leaves the operator's views and triggers that name the table
  // as they are: they name it again once it is made anew.
  if (!db.ExecuteScript("PRAGMA legacy_alter_table = ON", err)) return false;
  bool ok = true;
  for (const TableDef& table : SchemaTables()) {
    const std::string name(table.layout->table);
    std::optional<std::string> have;
    if (!StoredSql(db, "table", name, have, err)) {
      ok = false;
      break;
    }
    if (!have) {
      ok = db.ExecuteScript(CreateTableSql(table, Engine::kSqlite), err) &&
           MakeIndexes(db, table, /*fresh=*/true, err);
      if (!ok) break;
      rebuilt.push_back(name);
      continue;
    }
    if (*have == CreateTableSql(table, Engine::kSqlite)) {
      if (!(ok = MakeIndexes(db, table, /*fresh=*/false, err))) break;
      continue;
    }
    if (!(ok = Rebuild(db, table, err))) break;
    rebuilt.push_back(name);
  }
  ErrorState ignored;
  db.ExecuteScript("PRAGMA legacy_alter_table = OFF", ignored);
  return ok;
}

}  // namespace zorve::host
