// WritePath: how one run writes and reads, decided once, inside the run's
// transaction before the library is called, from what the database itself
// holds. Every piece of the run asks it (run_transaction.cpp, deferred_adds,
// the session's tables) instead of deciding on its own.
//
// The paths and their conditions ("as the schema" = the table defined
// exactly as host/schema defines it, nothing of the operator's on it):
//
// | path                     | SQLite                                   | PostgreSQL                                  |
// |--------------------------|------------------------------------------|---------------------------------------------|
// | CHECKs skipped: the run's| NVN and RRU as the schema (their CREATE  | never (the engine has no such switch)       |
// | adds checked in the host | TABLE text) and no trigger in the        |                                             |
// | instead (SqlTable)       | database, temporary ones included        |                                             |
// | NVN's adds apart         | a thread of their own: NVN as the schema | COPY: NVN as the schema (no trigger, rule,  |
// | (sqlite_write_behind.h,  | with no index of its own, no trigger in  | foreign key, other index or unique, view    |
// | postgres_copy_stream)    | the database, temporary ones included    | reading it, inheritance, row security) and  |
// |                          |                                          | NVN locked against other writers for the run|
// | RRU's adds apart         | never (a run's log lines are few)        | COPY: RRU as the schema                     |
// | side connection          | NVN's adds apart and no temporary object | none                                        |
// |                          | on the run's connection (it would shadow |                                             |
// |                          | a table of the file)                     |                                             |
// | totals kept as written   | NVN's adds apart, SQLite before 3.43     | NVN's adds apart and no trigger of the      |
// | (written_totals.h)       | (its SUM adds up one after another), no  | user's or rule that changes rows anywhere;  |
// |                          | step of the caller after the entry       | no step of the caller after the entry       |
// | queries not naming a     | -                                        | no function of the user's in the database   |
// | table added apart run    |                                          |                                             |
// | before its rows are sent |                                          |                                             |
// | read tables held (the    | not needed: the run holds the only write | no function of the user's, and the lock     |
// | read cache's rows stay   | lock, and SQLite names every table a     | taken (LOCK ... IN SHARE MODE)              |
// | exact across statements) | statement reads, triggers' included      |                                             |
// | read-ahead of fetches    | never: a fetch is a lookup in-process    | always (each fetch is a round trip)         |
//
// Where a condition fails, or the database cannot be asked, the run takes
// the plain path: every CHECK on, each add sent on its own, totals counted
// in the database, nothing held. The plain path is correct with anything
// the operator added; the others are exact only under their conditions.
// A lock or an insert the engine refuses later narrows the path again
// (NvnAlone).
//
// During a run other sessions may, on SQLite, only read (the run holds the
// write lock from its start); on PostgreSQL read everything, and write
// every table but NVN (while NVN's adds are apart) and the tables the
// library reads (while they are held), whose writers wait for the run.
#pragma once

#include "host/db/connection.h"

namespace zorve::host {

// What the database holds that the paths depend on. Each fact is false
// (or true, for the ones that close a path) until it has been read.
struct DatabaseFacts {
  Engine engine = Engine::kSqlite;
  // NVN and RRU exactly as the schema (SQLite: their CREATE TABLE text;
  // PostgreSQL: their columns and constraints, and nothing on them).
  bool nvn_as_schema = false;
  bool rru_as_schema = false;
  bool nvn_own_index = true;  // SQLite: an index on NVN (the schema makes none)
  // SQLite: a trigger in the database, temporary ones included.
  // PostgreSQL: a trigger of the user's or a rule that changes rows, on any
  // table.
  bool triggers = true;
  bool user_functions = true;   // PostgreSQL: functions besides the server's
  bool plain_sum = false;       // SQLite before 3.43
  bool connection_objects = true;  // SQLite: temporary objects on this connection
  // PostgreSQL: a guard of `zorve roles` (by its name) whose body is not
  // this program's, as another version of zorve installed it: it counts
  // as the operator's trigger, and the run is told why it took the plain
  // path.
  bool guards_of_another_version = false;
};

struct WritePath {
  bool skip_checks = false;
  bool nvn_apart = false;        // NVN's adds: SQLite behind, PostgreSQL COPY
  bool rru_apart = false;        // PostgreSQL: RRU's adds with COPY
  bool side_connection = false;  // SQLite, while NVN's adds are behind
  bool kept_totals = false;
  bool read_by_name_only = false;
  bool hold_read_tables = false;
  // The facts' guards_of_another_version, for the run to say.
  bool guards_of_another_version = false;

  // NVN's adds go one by one after all (its lock refused, the engine would
  // not take them apart): what stood on them goes too.
  void NvnAlone() {
    nvn_apart = false;
    side_connection = false;
    kept_totals = false;
  }
};

// The table above, from `facts`; `step_after_entry`: the caller runs work
// of its own in the transaction after the library's entry.
WritePath ChooseWritePath(const DatabaseFacts& facts, bool step_after_entry);

// Reads the facts in `db`'s open transaction. False (with `err`) when a
// question failed; the facts read so far stay closed where unread.
bool ReadDatabaseFacts(Connection& db, DatabaseFacts& facts, ErrorState& err);

// ReadDatabaseFacts, then ChooseWritePath.
bool DecideWritePath(Connection& db, bool step_after_entry, WritePath& path,
                     ErrorState& err);

// Whether fetches walked in key order are read ahead on `engine`, for
// every table the session makes (asked as it makes them, before any run's
// path is decided: it depends on the engine alone).
bool ReadsAhead(Engine engine);

}  // namespace zorve::host
