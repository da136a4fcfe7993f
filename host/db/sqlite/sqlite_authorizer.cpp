#include "host/db/sqlite/sqlite_authorizer.h"

#include <sqlite3.h>

#include <thread>

#include "host/db/sqlite/sqlite_shared_state.h"

namespace zorve::host::sqlite {

void AddOnce(std::vector<std::string>& names, std::string name) {
  for (const std::string& n : names) {
    if (n == name) return;
  }
  names.push_back(std::move(name));
}

std::string UpperName(const char* name) {
  std::string out = name ? name : "";
  for (char& c : out) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return out;
}

// Watches what each statement being prepared does, triggers' bodies
// included (SQLite codes them into the statement): the tables it reads and
// writes, so that ReadOnly() can tell a plain query from anything else and
// the change clock knows what a run changed. Never refuses.
int Authorize(void* shared, int action, const char* arg1, const char* arg2,
              const char*, const char*) {
  const Shared* s = static_cast<Shared*>(shared);
  // A statement of a script, or one that the thread adding rows behind
  // prepares again.
  if (s->collecting == nullptr || std::this_thread::get_id() != s->owner)
    return SQLITE_OK;
  TableUse* use = s->collecting;
  use->touched = true;
  switch (action) {
    case SQLITE_FUNCTION: {
      const std::string name = UpperName(arg2);
      if (name == "CHANGES" || name == "TOTAL_CHANGES" || name == "LAST_INSERT_ROWID")
        use->connection_state = true;
      break;
    }
    case SQLITE_SELECT:
    case SQLITE_RECURSIVE:
      break;
    case SQLITE_READ:
      AddOnce(use->reads, UpperName(arg1));
      break;
    case SQLITE_INSERT:
    case SQLITE_UPDATE:
    case SQLITE_DELETE:
      use->query_only = false;
      AddOnce(use->writes, UpperName(arg1));
      break;
    default:
      use->query_only = false;
      use->known = false;
  }
  return SQLITE_OK;
}

}  // namespace zorve::host::sqlite
