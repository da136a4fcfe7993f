/*
 * Looks up one zorve table in PostgreSQL's catalogue and words the first right the session's role
 * lacks on it. Schema USAGE is judged before table SELECT, as the second is of no use without the
 * first. A true result with an empty reason means no lack was found; false means the query failed.
 */
#include "host/runtime/roles/read_right.h"

#include <memory>

#include <fmt/core.h>

#include "host/db/value_cast.h"

namespace zorve::host {

bool MissingReadRight(Connection& db, std::string& why, ErrorState& err) {
  why.clear();
  switch (db.engine()) {
    case Engine::kSqlite:
      return true;  // no rights of its own: a file read is the file's
    case Engine::kPostgres:
      break;
  }
  // Under DESC true sorts before false, so an nvn in public wins over a zorve_schema elsewhere;
  // within one schema zorve_schema wins.
  std::unique_ptr<Statement> st = db.Prepare(
      "SELECT n.nspname::text, upper(c.relname::text), session_user::text, "
      "CASE WHEN has_schema_privilege(n.oid, 'USAGE') THEN 1 ELSE 0 END, "
      "CASE WHEN has_table_privilege(c.oid, 'SELECT') THEN 1 ELSE 0 END "
      "FROM pg_class c JOIN pg_namespace n ON n.oid = c.relnamespace "
      "WHERE c.relkind = 'r' AND c.relname IN ('zorve_schema', 'nvn') "
      "AND n.nspname NOT IN ('pg_catalog', 'information_schema') "
      "AND n.nspname NOT LIKE 'pg\\_temp\\_%' AND n.nspname NOT LIKE 'pg\\_toast%' "
      "ORDER BY n.nspname = 'public' DESC, c.relname = 'zorve_schema' DESC LIMIT 1",
      err);
  if (!st || !st->Run({}, err)) return false;
  if (st->Step(err)) {
    const std::string schema = TextOf(st->Column(0));
    const std::string table = TextOf(st->Column(1));
    const std::string role = TextOf(st->Column(2));
    if (IntOf(st->Column(3)) == 0) {
      why = fmt::format("the role {} has no right to use the schema {} (USAGE), which holds "
                        "the zorve tables",
                        role, schema);
    } else if (IntOf(st->Column(4)) == 0) {
      why = fmt::format("the role {} has no right to read {} (SELECT)", role, table);
    }
  }
  // Reads to the end so that an error raised after the first row still reaches `err`.
  while (st->Step(err)) {
  }
  return err.ok();
}

}  // namespace zorve::host
