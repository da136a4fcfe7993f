// The database a verb works on, named by its DB argument: a SQLite file
// path or a PostgreSQL URI. init and demo create it; the other verbs open
// it as it is, holding the zorve schema.
#pragma once

#include <CLI/CLI.hpp>
#include <memory>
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

// A new database holding the schema: a new SQLite file (an existing path is
// refused and left as it is; a file that gets no schema is removed) or a
// PostgreSQL database that holds none of the schema's tables yet. Null
// after printing why (`exit_code`: kExitDatabase); `verb` names the command
// in the refusal of an existing file.
std::unique_ptr<host::Connection> CreateNew(const std::string& target,
                                            std::string_view verb,
                                            int& exit_code);

// Removes the SQLite file that CreateNew made, and its journal files (close
// the connection first); a PostgreSQL target is left alone.
void RemoveCreated(const std::string& target);

}  // namespace zorve::cli
