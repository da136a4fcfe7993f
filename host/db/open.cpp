/*
 * Picks the engine from the form of the target text alone. OpenDatabase tests for a PostgreSQL
 * target first, then turns away keyword=value text, and hands whatever is left to SQLite as a
 * path. TargetShown uses the same PostgreSQL test, so the text shown follows the engine that would
 * be opened.
 */
#include "host/db/open.h"

#include <array>
#include <cctype>

#include "host/db/postgres/postgres_connection.h"
#include "host/db/postgres/postgres_secrets.h"
#include "host/db/sqlite/sqlite_connection.h"

namespace zorve::host {

bool IsPostgresTarget(std::string_view target) {
  return target.empty() || target.starts_with("postgresql://") ||
         target.starts_with("postgres://");
}

// True when `target` reads as a PostgreSQL keyword/value connection string
// ("host=... password=..."). Such text is not a file name, and may hold a
// password that no message may repeat.
bool IsKeywordConnectionString(std::string_view target) {
  static constexpr std::array<std::string_view, 8> kKeywords = {
      "host", "hostaddr", "port", "dbname", "user", "password", "passfile",
      "service"};
  std::size_t i = 0;
  while (i < target.size() && std::isspace(static_cast<unsigned char>(target[i]))) ++i;
  std::size_t j = i;
  while (j < target.size() && (std::isalpha(static_cast<unsigned char>(target[j])) ||
                               target[j] == '_'))
    ++j;
  const std::string_view word = target.substr(i, j - i);
  while (j < target.size() && target[j] == ' ') ++j;
  // The '=' must follow the word, with at most spaces between: "host = db1" matches, while
  // "host.db" stops at the dot and "plant=1.db" has no listed word, so both stay file names.
  if (j >= target.size() || target[j] != '=') return false;
  for (std::string_view k : kKeywords)
    if (word == k) return true;
  return false;
}

std::unique_ptr<Connection> OpenDatabase(std::string_view target,
                                         OpenMode mode, ErrorState& err) {
  if (IsPostgresTarget(target))
    return OpenPostgres(target, err, mode == OpenMode::kReadOnly);
  if (IsKeywordConnectionString(target)) {
    // The message leaves the target out, since it may hold a password.
    err.text = "not a database name";
    err.code = 1;
    err.driver_text =
        "keyword=value connection strings are not accepted: give a "
        "postgresql:// URI, or an empty target with the PG* environment "
        "variables";
    return nullptr;
  }
  return OpenSqlite(target, mode, err);
}

std::string TargetShown(std::string_view target) {
  return IsPostgresTarget(target) ? TargetWithoutPassword(target) : std::string(target);
}

}  // namespace zorve::host
