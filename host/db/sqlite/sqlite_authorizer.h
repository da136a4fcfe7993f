// What a SQLite statement being prepared reads and writes, as the
// connection's authorizer sees it (triggers' bodies included: SQLite codes
// them into the statement). The connection uses it to tell a plain query
// from anything else, to tick its change clock, and to decide which
// queries may run on its side connection.
#pragma once

#include <string>
#include <vector>

namespace zorve::host::sqlite {

// What preparing a statement reported to the authorizer.
struct TableUse {
  bool touched = false;     // the authorizer was called
  bool query_only = true;   // nothing but reads
  bool known = true;        // every table it may write is named in `writes`
  std::vector<std::string> reads, writes;  // upper case, each once
  // It calls a function that tells of the connection itself (its last
  // rowid, its changes), which another connection would answer otherwise.
  bool connection_state = false;
};

// Adds `name` to `names` unless it is there already.
void AddOnce(std::vector<std::string>& names, std::string name);

// `name` in upper case (ASCII letters only), "" for null.
std::string UpperName(const char* name);

// The authorizer callback: `shared` is the connection's Shared state
// (sqlite_shared_state.h), whose `collecting` names the TableUse being
// filled. Only the owner thread's statements are watched. Never refuses.
int Authorize(void* shared, int action, const char* arg1, const char* arg2,
              const char*, const char*);

}  // namespace zorve::host::sqlite
