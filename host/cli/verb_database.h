// The database a verb works on, named by its DB argument: a SQLite file
// path or a PostgreSQL URI. init and demo create it; the other verbs open
// it as it is, holding the zorve schema.
#pragma once

#include <CLI/CLI.hpp>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "host/db/connection.h"
#include "host/db/open.h"

namespace zorve::cli {

// Adds the required DB argument to `cmd`; `mode` says whether the verb
// creates the database or opens an existing one (for its help text).
void AddDatabaseArgument(CLI::App& cmd, std::string& target, host::OpenMode mode);

// Which schema versions a verb works on.
enum class SchemaVersions {
  kCurrent,  // only this program's (every verb but upgrade)
  kOlder,    // this program's or an older one (upgrade)
};

// The open database, or null after printing why (the code is then in
// `exit_code`: kExitDatabase): it does not exist, cannot be opened or has
// no zorve schema, or its schema version is newer than this program's
// (nothing is written to it); with kCurrent also when its version is older
// (the message names `zorve upgrade DB`).
std::unique_ptr<host::Connection> OpenExisting(
    const std::string& target, int& exit_code,
    SchemaVersions versions = SchemaVersions::kCurrent);

// Opens an existing database only to read it: a read-only file or folder
// will do (log, novelties, export, report, runs). As OpenExisting
// otherwise. On PostgreSQL the connection is left inside a transaction
// that the verb never commits, so that a long result (a batch of millions
// of records) is read through a cursor in blocks rather than held whole,
// and every query of the verb sees the database as its first one did
// (EngineOffer::BeginReading), whatever other sessions commit meanwhile.
std::unique_ptr<host::Connection> OpenForReading(const std::string& target,
                                                 int& exit_code);

// Refuses work on a database that cannot be written: false after printing
// why (`exit_code`: kExitDatabase, or kExitFailure when it cannot be
// checked). `rights` are those the work needs, every one, so that a role
// without one is refused before anything runs.
// `nothing_done` ends the refusal: what the verb did not do ("nothing was
// imported").
bool CheckWritable(host::Connection& db,
                   std::span<const host::Connection::TableRight> rights,
                   int& exit_code, std::string_view nothing_done = "nothing was run");

// The exit code of work that failed because its transaction was lost
// (`loss`): 128 + the signal for an interruption (the command's last line
// says so), 3 for a damaged database file, 1 otherwise; prints
// "<what> failed: <cause>; nothing was kept" but for an interruption, and
// for a connection lost while committing, when the server may have kept
// the work: "<what> failed: <cause> while committing; whether the server
// kept it is not known".
int FailLost(const host::TransactionLoss& loss, std::string_view what);

// A database being made by init or demo.
//
// A new SQLite file is built under a temporary name in the folder of the
// one named (".NAME.new-XXXXXX") and only takes its name when Publish()
// runs, so a program that fails or is killed half-way leaves no half-made
// file under that name; the temporary file is removed when the work fails
// (Discard, or the destructor). A PostgreSQL database is worked on where it
// is.
class NewDatabase {
 public:
  // What fills the new database in the schema's own transaction, so that
  // it is made whole or not at all (on PostgreSQL too); `what` names it in
  // messages ("the demo data").
  struct Filling {
    std::string_view what;
    std::function<bool(host::Connection& db, ErrorState& err)> fill;
  };

  // The schema made in a new SQLite file (an existing path is refused and
  // left as it is) or in a PostgreSQL database that holds none of the
  // schema's tables yet, and `filling` when given. Null `db()` after
  // printing why (`exit_code`: kExitDatabase, or kExitFailure when the
  // filling failed); `verb` names the command in the refusal of an
  // existing file.
  NewDatabase(const std::string& target, std::string_view verb, int& exit_code,
              const Filling& filling = {});
  ~NewDatabase();
  NewDatabase(const NewDatabase&) = delete;
  NewDatabase& operator=(const NewDatabase&) = delete;

  host::Connection* db() { return db_.get(); }
  // The database as messages name it: the SQLite file by the name given.
  const std::string& name() const { return name_; }

  // Closes the connection and gives the SQLite file its name (refused,
  // without replacing anything, when that name has been taken meanwhile).
  // False after printing why (`exit_code` set).
  bool Publish(int& exit_code);
  // Closes the connection and removes the temporary SQLite file.
  void Discard();

 private:
  std::string target_;
  std::string temp_;  // the SQLite file's temporary name; empty for PostgreSQL
  std::string name_;
  std::unique_ptr<host::Connection> db_;
};

}  // namespace zorve::cli
