// What the SQLite calls of the connection and of its adds behind share:
// binding one value, and the error state of a failed call.
#pragma once

#include <sqlite3.h>

#include <string>

#include "host/db/connection.h"

namespace zorve::host {

// Binds `v` to placeholder `n` of `stmt`; a text with `destructor`
// (SQLITE_STATIC when it outlives the binding, else SQLITE_TRANSIENT) and
// its length, so that SQLite need not measure it.
inline int BindSqliteValue(sqlite3_stmt* stmt, int n, const Value& v,
                           sqlite3_destructor_type destructor) {
  if (const auto* s = std::get_if<std::string>(&v))
    return sqlite3_bind_text64(stmt, n, s->data(), s->size(), destructor, SQLITE_UTF8);
  if (const auto* d = std::get_if<double>(&v)) return sqlite3_bind_double(stmt, n, *d);
  if (const auto* w = std::get_if<std::int64_t>(&v)) return sqlite3_bind_int64(stmt, n, *w);
  return sqlite3_bind_null(stmt, n);
}

// Error state of a failed SQLite call: the result code's text, the
// extended result code and the connection's own message.
inline void SetSqliteError(sqlite3* db, int rc, ErrorState& err) {
  err.text = sqlite3_errstr(rc);
  err.code = rc;
  err.driver_text = db ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
}

}  // namespace zorve::host
