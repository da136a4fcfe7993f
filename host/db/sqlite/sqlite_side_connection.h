// The side connection of a SQLite connection that adds rows behind: a
// second connection to the same file, read-only, in a read transaction
// begun while the first held the write lock. Tables the transaction has
// not written read the same there, and their queries run there without
// waiting for an insert (Shared::SideReads).
#pragma once

struct sqlite3;

namespace zorve::host::sqlite {

struct Shared;

// Opens the side connection of `db` into `shared.side`, inside a
// transaction of `db`, where the file can have one; else leaves it null,
// and queries run on `db`. The caller knows that `db` has nothing of its
// own a query could read instead of the file's tables (the run's write
// path, write_path.h).
void OpenSideConnection(sqlite3* db, Shared& shared);

// Ends the side connection's read and closes it (once the statements
// prepared on it are finalized); nothing when there is none.
void CloseSideConnection(Shared& shared);

}  // namespace zorve::host::sqlite
