// The SQLite engine's statement: runs on its connection, or while rows are
// added behind on the side connection when that reads the same, and reads
// its rows whole several at a time while an add behind may be waiting.
#pragma once

#include <memory>

#include "host/db/connection.h"
#include "host/db/sqlite/sqlite_authorizer.h"
#include "host/db/transaction_watch.h"

struct sqlite3;
struct sqlite3_stmt;

namespace zorve::host::sqlite {

struct Shared;

// A statement over `stmt` (prepared on `db`, which it finalizes), whose
// tables `use` names.
std::unique_ptr<Statement> NewSqliteStatement(sqlite3* db, sqlite3_stmt* stmt, TableUse use,
                                              std::shared_ptr<Shared> shared,
                                              std::shared_ptr<TransactionWatch> watch);

}  // namespace zorve::host::sqlite
