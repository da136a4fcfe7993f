#include "host/db/postgres_connection.h"

namespace zorve::host {

std::unique_ptr<Connection> OpenPostgres(std::string_view, ErrorState& err) {
  err.text = "PostgreSQL support is not built yet";
  err.code = 1;
  return nullptr;
}

}  // namespace zorve::host
