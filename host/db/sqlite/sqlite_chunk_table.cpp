/*
 * Lets SQLite read rows that lie in memory as if they were a table. RegisterChunkTable hands
 * SQLite a Module holding the column count and a pointer to the rows; Connect passes it to the
 * Table, through which the cursor callbacks reach it. A scan is a row number: Filter sets it to 0,
 * Next raises it, Eof compares it with the row count and Column reads a cell. The ChunkRows is
 * looked up afresh on each call, so its owner can show other rows between statements without
 * registering again.
 */
#include "host/db/sqlite/sqlite_chunk_table.h"

#include <sqlite3.h>

#include <new>
#include <string>

namespace zorve::host::sqlite {

namespace {

struct Module {
  std::size_t columns;
  const ChunkRows* shown;
};

struct Table {
  sqlite3_vtab base;  // first: SQLite sees a Table as its sqlite3_vtab
  const Module* module;
};

// `base` must stay first here too: the callbacks cast SQLite's pointer straight back to a Cursor.
struct Cursor {
  sqlite3_vtab_cursor base;
  std::size_t row;
};

// Three columns declare "CREATE TABLE x(c0, c1, c2)"; SQLite ignores the name x.
int Connect(sqlite3* db, void* aux, int, const char* const*, sqlite3_vtab** out,
            char**) {
  const auto* module = static_cast<const Module*>(aux);
  std::string sql = "CREATE TABLE x(";
  for (std::size_t i = 0; i < module->columns; ++i)
    sql += (i ? ", c" : "c") + std::to_string(i);
  sql += ")";
  int rc = sqlite3_declare_vtab(db, sql.c_str());
  if (rc != SQLITE_OK) return rc;
  // Never from a view or a trigger of the database's.
  sqlite3_vtab_config(db, SQLITE_VTAB_DIRECTONLY);
  auto* table = new (std::nothrow) Table{};
  if (table == nullptr) return SQLITE_NOMEM;
  table->module = module;
  *out = &table->base;
  return SQLITE_OK;
}

int Disconnect(sqlite3_vtab* vtab) {
  delete reinterpret_cast<Table*>(vtab);
  return SQLITE_OK;
}

// Claims no constraint, so Filter gets no arguments and SQLite tests WHERE terms itself. The fixed
// estimates only guide its planner.
int BestIndex(sqlite3_vtab*, sqlite3_index_info* info) {
  info->estimatedCost = 1;
  info->estimatedRows = 1024;
  return SQLITE_OK;
}

int Open(sqlite3_vtab*, sqlite3_vtab_cursor** out) {
  auto* cursor = new (std::nothrow) Cursor{};
  if (cursor == nullptr) return SQLITE_NOMEM;
  *out = &cursor->base;
  return SQLITE_OK;
}

int Close(sqlite3_vtab_cursor* cursor) {
  delete reinterpret_cast<Cursor*>(cursor);
  return SQLITE_OK;
}

// May run again on an open cursor to restart the scan, hence the reset.
int Filter(sqlite3_vtab_cursor* cursor, int, const char*, int, sqlite3_value**) {
  reinterpret_cast<Cursor*>(cursor)->row = 0;
  return SQLITE_OK;
}

int Next(sqlite3_vtab_cursor* cursor) {
  ++reinterpret_cast<Cursor*>(cursor)->row;
  return SQLITE_OK;
}

const Module& ModuleOf(sqlite3_vtab_cursor* cursor) {
  return *reinterpret_cast<Table*>(cursor->pVtab)->module;
}

// With no rows this is true right after Filter, so the null `cells` of an empty ChunkRows is never
// read.
int Eof(sqlite3_vtab_cursor* cursor) {
  return reinterpret_cast<Cursor*>(cursor)->row >= ModuleOf(cursor).shown->rows;
}

int Column(sqlite3_vtab_cursor* cursor, sqlite3_context* ctx, int i) {
  const Module& module = ModuleOf(cursor);
  const ChunkRows& shown = *module.shown;
  // With 3 columns, row 2 and column 1 give cell 2 * 3 + 1 = 7.
  const ChunkCell& c =
      shown.cells[reinterpret_cast<Cursor*>(cursor)->row * module.columns +
                  static_cast<std::size_t>(i)];
  switch (c.kind) {
    case ChunkCell::Kind::kText:
      // The chunk stays untouched until its statement is done.
      sqlite3_result_text64(ctx, shown.texts + c.at, c.size, SQLITE_STATIC, SQLITE_UTF8);
      break;
    case ChunkCell::Kind::kReal:
      sqlite3_result_double(ctx, c.real);
      break;
    case ChunkCell::Kind::kWhole:
      sqlite3_result_int64(ctx, c.whole);
      break;
    case ChunkCell::Kind::kNull:
      sqlite3_result_null(ctx);
      break;
  }
  return SQLITE_OK;
}

int Rowid(sqlite3_vtab_cursor* cursor, sqlite3_int64* rowid) {
  *rowid = static_cast<sqlite3_int64>(reinterpret_cast<Cursor*>(cursor)->row);
  return SQLITE_OK;
}

sqlite3_module MakeModule() {
  sqlite3_module m{};
  // No xCreate: eponymous only, no CREATE VIRTUAL TABLE makes one.
  m.xConnect = Connect;
  m.xBestIndex = BestIndex;
  m.xDisconnect = Disconnect;
  m.xOpen = Open;
  m.xClose = Close;
  m.xFilter = Filter;
  m.xNext = Next;
  m.xEof = Eof;
  m.xColumn = Column;
  m.xRowid = Rowid;
  return m;
}

// SQLite keeps the pointer to this, so it must outlive each registration.
const sqlite3_module kModule = MakeModule();

// Frees the Module alone; the ChunkRows it points to belongs to the caller.
void FreeModule(void* aux) { delete static_cast<Module*>(aux); }

}  // namespace

bool ChunkTableNameTaken(sqlite3* db, const char* name) {
  sqlite3_stmt* stmt = nullptr;
  int rc = sqlite3_prepare_v2(
      db, "SELECT 1 FROM pragma_table_list WHERE name = ?1 COLLATE NOCASE", -1, &stmt,
      nullptr);
  if (rc == SQLITE_OK) rc = sqlite3_bind_text(stmt, 1, name, -1, SQLITE_STATIC);
  if (rc == SQLITE_OK) rc = sqlite3_step(stmt);
  sqlite3_finalize(stmt);
  // The first failing call's code is carried down to here, so an error counts as taken, just as a
  // found row does.
  return rc != SQLITE_DONE;
}

bool RegisterChunkTable(sqlite3* db, const char* name, std::size_t columns,
                        const ChunkRows* shown) {
  if (ChunkTableNameTaken(db, name)) return false;
  auto* module = new (std::nothrow) Module{columns, shown};
  if (module == nullptr) return false;
  // SQLite frees the module's data itself, on failure too.
  return sqlite3_create_module_v2(db, name, &kModule, module, FreeModule) == SQLITE_OK;
}

void DropChunkTable(sqlite3* db, const char* name) {
  // A null module removes the registration, upon which SQLite releases its Module through
  // FreeModule.
  sqlite3_create_module_v2(db, name, nullptr, nullptr, nullptr);
}

}  // namespace zorve::host::sqlite
