#include "baseline.h"

#include <libpq-fe.h>
#include <sqlite3.h>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <vector>

#include "contracts/records.h"

namespace zorve::bench {

namespace {

// Closing a connection rolls back a transaction still open on it, which is how an early return
// from Write drops the rows inserted so far.
struct SqliteCloser {
  void operator()(sqlite3* db) const { sqlite3_close_v2(db); }
};
using SqliteDb = std::unique_ptr<sqlite3, SqliteCloser>;

struct StmtCloser {
  void operator()(sqlite3_stmt* s) const { sqlite3_finalize(s); }
};
using SqliteStmt = std::unique_ptr<sqlite3_stmt, StmtCloser>;

struct PgCloser {
  void operator()(PGconn* c) const { PQfinish(c); }
};
using PgConn = std::unique_ptr<PGconn, PgCloser>;

struct PgResultCloser {
  void operator()(PGresult* r) const { PQclear(r); }
};
using PgResult = std::unique_ptr<PGresult, PgResultCloser>;

// Returns false so that a caller can fail in one statement. Call it while the connection is open:
// the message belongs to the handle and is copied here. The handle is null when SQLite could not
// allocate one.
bool SqliteFailed(sqlite3* db, std::string& error) {
  error = db ? sqlite3_errmsg(db) : "cannot open the database";
  return false;
}

// A connection set up as zorve's own.
SqliteDb OpenSqlite(const std::string& path, std::string& error) {
  sqlite3* raw = nullptr;
  const int rc = sqlite3_open_v2(path.c_str(), &raw, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
  // Owned before rc is looked at, because a failed open usually still yields a handle that has to
  // be closed.
  SqliteDb db(raw);
  if (rc != SQLITE_OK ||
      sqlite3_exec(raw, "PRAGMA journal_mode=WAL; PRAGMA synchronous=FULL",
                   nullptr, nullptr, nullptr) != SQLITE_OK) {
    SqliteFailed(raw, error);
    return nullptr;
  }
  // A statement that meets another connection's lock from here on retries for up to 5000 ms before
  // it fails as busy.
  sqlite3_busy_timeout(raw, 5000);
  return db;
}

bool SqliteExec(sqlite3* db, const std::string& sql, std::string& error) {
  char* message = nullptr;
  if (sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &message) == SQLITE_OK) {
    return true;
  }
  // The message is SQLite's own allocation: copy it first, then free it with sqlite3_free, which
  // accepts null.
  error = message ? message : sqlite3_errmsg(db);
  sqlite3_free(message);
  return false;
}

PgConn ConnectPg(const std::string& target, std::string& error) {
  PgConn conn(PQconnectdb(target.c_str()));
  // libpq returns an object even for a refused connection, and null only when memory runs out, so
  // the status decides. The error text is copied before the object is finished.
  if (!conn || PQstatus(conn.get()) != CONNECTION_OK) {
    error = conn ? PQerrorMessage(conn.get()) : "out of memory";
    return nullptr;
  }
  return conn;
}

// For commands that return no rows; a query's PGRES_TUPLES_OK would count as failure. A null
// result reads as a fatal error, so it needs no test of its own.
bool PgCommand(PGconn* conn, const char* sql, std::string& error) {
  PgResult r(PQexec(conn, sql));
  if (PQresultStatus(r.get()) != PGRES_COMMAND_OK) {
    error = PQerrorMessage(conn);
    return false;
  }
  return true;
}

}  // namespace

std::string NvnColumns() {
  std::string out;
  for (const FieldDef& f : NVN::kLayout.fields) {
    if (!out.empty()) out += ", ";
    out += f.column;
  }
  return out;
}

std::string KeyColumns() {
  std::string out;
  for (std::size_t i = 0; i < NVN::kLayout.key.size(); ++i) {
    if (i) out += ", ";
    out += NVN::kLayout.fields[NVN::kLayout.key[i]].column;
  }
  return out;
}

std::string PlainNvnSql(const std::string& name) {
  std::string sql = "CREATE TABLE " + name + " (";
  for (const FieldDef& f : NVN::kLayout.fields) {
    sql += std::string(f.column) +
           (f.kind == FieldKind::kReal ? " REAL, " : " TEXT, ");
  }
  return sql + "PRIMARY KEY (" + KeyColumns() + ")) STRICT, WITHOUT ROWID";
}

bool SqliteBaseline::Exec(const std::string& sql, std::string& error) {
  SqliteDb db = OpenSqlite(db_, error);
  return db && SqliteExec(db.get(), sql, error);
}

// The reference rows of SQLite: each value as a type byte (0 NULL, 1 real,
// 2 whole number, 3 text) and its bytes (a text after its 4-byte length,
// with its terminator; the rows' texts hold no NUL),
// so that the baseline binds them straight from the mapped file.
bool SqliteBaseline::TakeReference(std::string& error) {
  SqliteDb db = OpenSqlite(db_, error);
  if (!db) return false;
  const std::string select =
      "SELECT " + NvnColumns() + " FROM NVN ORDER BY CONSECUTIVO";
  sqlite3_stmt* raw = nullptr;
  if (sqlite3_prepare_v2(db.get(), select.c_str(), -1, &raw, nullptr) != SQLITE_OK)
    return SqliteFailed(db.get(), error);
  SqliteStmt sel(raw);
  std::unique_ptr<FILE, int (*)(FILE*)> out(std::fopen(reference_.c_str(), "wb"),
                                            &std::fclose);
  if (!out) {
    error = "cannot write " + reference_;
    return false;
  }
  const int n = sqlite3_column_count(sel.get());
  int rc;
  while ((rc = sqlite3_step(sel.get())) == SQLITE_ROW) {
    for (int i = 0; i < n; ++i) {
      const int type = sqlite3_column_type(sel.get(), i);
      if (type == SQLITE_FLOAT || type == SQLITE_INTEGER) {
        const char tag = type == SQLITE_FLOAT ? 1 : 2;
        std::fwrite(&tag, 1, 1, out.get());
        if (type == SQLITE_FLOAT) {
          const double d = sqlite3_column_double(sel.get(), i);
          std::fwrite(&d, sizeof d, 1, out.get());
        } else {
          const sqlite3_int64 w = sqlite3_column_int64(sel.get(), i);
          std::fwrite(&w, sizeof w, 1, out.get());
        }
      } else if (type == SQLITE_NULL) {
        std::fputc(0, out.get());
      } else {
        std::fputc(3, out.get());
        const auto* text = sqlite3_column_text(sel.get(), i);
        const std::uint32_t len = static_cast<std::uint32_t>(sqlite3_column_bytes(sel.get(), i));
        std::fwrite(&len, sizeof len, 1, out.get());
        std::fwrite(text, 1, len + 1, out.get());  // with its terminator
      }
    }
  }
  if (rc != SQLITE_DONE) return SqliteFailed(db.get(), error);
  if (std::fflush(out.get()) != 0) return false;
  // The bulk copy's source: the rows in key order in a table of their own,
  // read in its row order.
  std::remove((reference_ + ".source.db").c_str());
  return SqliteExec(db.get(),
                    "ATTACH '" + reference_ + ".source.db' AS source; "
                    "CREATE TABLE source.ROWS AS SELECT " + NvnColumns() + " FROM NVN ORDER BY " +
                        KeyColumns() + "; DETACH source",
                    error);
}

bool SqliteBaseline::BulkCopy(const std::string& table, std::string& error, bool checks) {
  SqliteDb db = OpenSqlite(db_, error);
  return db &&
         (checks || SqliteExec(db.get(), "PRAGMA ignore_check_constraints = ON", error)) &&
         SqliteExec(db.get(), "ATTACH '" + reference_ + ".source.db' AS source", error) &&
         SqliteExec(db.get(), "BEGIN IMMEDIATE", error) &&
         SqliteExec(db.get(),
                    "INSERT INTO " + table + " (" + NvnColumns() + ") SELECT " + NvnColumns() +
                        " FROM source.ROWS ORDER BY rowid",
                    error) &&
         SqliteExec(db.get(), "COMMIT", error);
}

bool SqliteBaseline::Write(const std::string& table, std::string& error) {
  const int fd = ::open(reference_.c_str(), O_RDONLY | O_CLOEXEC);
  struct stat st {};
  if (fd < 0 || ::fstat(fd, &st) != 0) {
    if (fd >= 0) ::close(fd);
    error = "cannot read " + reference_;
    return false;
  }
  const std::size_t size = static_cast<std::size_t>(st.st_size);
  // mmap refuses a length of zero, so an empty reference becomes a null range and Write commits no
  // rows. A mapping stays valid once its descriptor is closed.
  void* map = size ? ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0) : nullptr;
  ::close(fd);
  if (map == MAP_FAILED) {
    error = "cannot map " + reference_;
    return false;
  }
  // Declared before the connection and the statement, so it is destroyed after them: the bound
  // texts point into the mapping and must outlive the statement.
  std::unique_ptr<void, std::function<void(void*)>> unmap(
      map, [size](void* p) { if (p) ::munmap(p, size); });
  const char* p = static_cast<const char*>(map);
  const char* const end = p + size;

  SqliteDb db = OpenSqlite(db_, error);
  if (!db) return false;
  // The file has no row marks. A row is simply the next n values, so n has to match the column
  // count TakeReference selected.
  const int n = static_cast<int>(NVN::kLayout.fields.size());
  std::string insert = "INSERT INTO " + table + " (" + NvnColumns() + ") VALUES (";
  for (int i = 0; i < n; ++i) insert += i ? ", ?" : "?";
  insert += ")";
  sqlite3_stmt* raw = nullptr;
  if (sqlite3_prepare_v2(db.get(), insert.c_str(), -1, &raw, nullptr) != SQLITE_OK)
    return SqliteFailed(db.get(), error);
  SqliteStmt ins(raw);
  // Takes the write lock at once, so that waiting for another writer happens here and not at the
  // first insert.
  if (!SqliteExec(db.get(), "BEGIN IMMEDIATE", error)) return false;
  while (p < end) {
    for (int i = 1; i <= n; ++i) {
      const char tag = *p++;
      if (tag == 1) {
        double d;
        // Values lie unaligned, since a tag is one byte and texts vary in length; memcpy reads
        // them without an alignment requirement.
        std::memcpy(&d, p, sizeof d);
        p += sizeof d;
        sqlite3_bind_double(ins.get(), i, d);
      } else if (tag == 2) {
        sqlite3_int64 w;
        std::memcpy(&w, p, sizeof w);
        p += sizeof w;
        sqlite3_bind_int64(ins.get(), i, w);
      } else if (tag == 3) {
        std::uint32_t len;
        std::memcpy(&len, p, sizeof len);
        p += sizeof len;
        // Bound as a terminated text, which SQLite need not copy.
        sqlite3_bind_text(ins.get(), i, p, -1, SQLITE_STATIC);
        // Steps over the terminator too: a length of 3 moves 4 bytes, onto the next tag.
        p += len + 1;
      } else {
        sqlite3_bind_null(ins.get(), i);
      }
    }
    if (sqlite3_step(ins.get()) != SQLITE_DONE) return SqliteFailed(db.get(), error);
    // SQLite rejects new bindings on a stepped statement until it is reset. Reset keeps the old
    // bindings, but the loop binds all n again, NULLs included.
    sqlite3_reset(ins.get());
  }
  return SqliteExec(db.get(), "COMMIT", error);
}

bool PostgresBaseline::TakeReference(std::string& error) {
  PgConn conn = ConnectPg(target_, error);
  if (!conn) return false;
  std::unique_ptr<FILE, int (*)(FILE*)> out(std::fopen(reference_.c_str(), "wb"),
                                            &std::fclose);
  if (!out) {
    error = "cannot write " + reference_;
    return false;
  }
  const std::string sql = "COPY (SELECT " + NvnColumns() +
                          " FROM NVN ORDER BY CONSECUTIVO) TO STDOUT";
  PgResult start(PQexec(conn.get(), sql.c_str()));
  if (PQresultStatus(start.get()) != PGRES_COPY_OUT) {
    error = PQerrorMessage(conn.get());
    return false;
  }
  char* line = nullptr;
  int n;
  // With the last argument 0 the call blocks for a whole row. It returns the row's size, -1 at the
  // end of the data or -2 on an error, and each buffer is ours to free.
  while ((n = PQgetCopyData(conn.get(), &line, 0)) > 0) {
    std::fwrite(line, 1, static_cast<std::size_t>(n), out.get());
    PQfreemem(line);
  }
  // The end of the data is not yet success: the server reports the outcome of the COPY in a result
  // of its own.
  PgResult end(PQgetResult(conn.get()));
  if (n != -1 || PQresultStatus(end.get()) != PGRES_COMMAND_OK) {
    error = PQerrorMessage(conn.get());
    return false;
  }
  return true;
}

bool PostgresBaseline::Write(std::string& error) {
  PgConn conn = ConnectPg(target_, error);
  if (!conn) return false;
  std::unique_ptr<FILE, int (*)(FILE*)> in(std::fopen(reference_.c_str(), "rb"),
                                           &std::fclose);
  if (!in) {
    error = "cannot read " + reference_;
    return false;
  }
  if (!PgCommand(conn.get(), "BEGIN", error)) return false;
  if (without_triggers_ &&
      !PgCommand(conn.get(), "SET LOCAL session_replication_role = replica", error))
    return false;
  const std::string sql = "COPY NVN (" + NvnColumns() + ") FROM STDIN";
  PgResult start(PQexec(conn.get(), sql.c_str()));
  if (PQresultStatus(start.get()) != PGRES_COPY_IN) {
    error = PQerrorMessage(conn.get());
    return false;
  }
  std::vector<char> chunk(1 << 16);
  std::size_t got;
  while ((got = std::fread(chunk.data(), 1, chunk.size(), in.get())) > 0) {
    if (PQputCopyData(conn.get(), chunk.data(), static_cast<int>(got)) != 1) {
      error = PQerrorMessage(conn.get());
      return false;
    }
  }
  PgResult end;
  if (PQputCopyEnd(conn.get(), nullptr) != 1 ||
      (end.reset(PQgetResult(conn.get())), PQresultStatus(end.get()) != PGRES_COMMAND_OK)) {
    error = PQerrorMessage(conn.get());
    return false;
  }
  while (PGresult* rest = PQgetResult(conn.get())) PQclear(rest);
  return PgCommand(conn.get(), "COMMIT", error);
}

}  // namespace zorve::bench
