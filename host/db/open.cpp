#include "host/db/open.h"

#include "host/db/postgres_connection.h"
#include "host/db/sqlite_connection.h"

namespace zorve::host {

bool IsPostgresTarget(std::string_view target) {
  return target.empty() || target.starts_with("postgresql://") ||
         target.starts_with("postgres://");
}

std::unique_ptr<Connection> OpenDatabase(std::string_view target,
                                         OpenMode mode, ErrorState& err) {
  if (IsPostgresTarget(target)) return OpenPostgres(target, err);
  return OpenSqlite(target, mode, err);
}

}  // namespace zorve::host
