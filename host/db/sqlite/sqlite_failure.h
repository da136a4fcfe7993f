// What SQLite's failures mean, in plain words, and the checks of a
// database file that come before them: whether it can be written, whether
// a write found no room, whether any writer could be at work on it.
#pragma once

#include <string>
#include <string_view>

#include "host/db/connection.h"
#include "host/db/transaction_loss.h"

struct sqlite3;

namespace zorve::host::sqlite {

// How long a connection waits for another one's lock before failing.
constexpr int kBusyTimeoutMs = 5000;

// Error state of a refusal made here rather than by SQLite.
void SetOwnError(int rc, std::string_view detail, ErrorState& err);

// Why the database file at `path` (as given) cannot be written, or "" when
// it can: SQLite opened it read-only (`db`, may be null), or this user may
// not write the file, its write-ahead log or shared-memory file where they
// are, or the folder where its journal files go.
std::string WriteRefusal(const std::string& path, sqlite3* db);

// What a failed statement means for the transaction around it, in plain
// words; `fatal`: no work could go on (the disk, memory, the file itself),
// whether or not SQLite rolled the transaction back.
TransactionLoss ExplainFailure(sqlite3* db, const std::string& file,
                               const ErrorState& failure, bool& fatal);

// The busy handler: waits for another connection's lock, a few
// milliseconds at a time, for at most kBusyTimeoutMs, or for as long as it
// takes while `*unbounded` (a bool, may be null) holds, and not at all once
// an interruption arrived.
int WaitWhileBusy(void* unbounded, int count);

// Whether anything (a file, a link) is at `path`.
bool FileExists(const std::string& path);

// True when no other connection can be writing the database at `name`:
// its folder cannot be written and it has no write-ahead log, which every
// writer would need there. Such a file may be read as immutable.
bool NoWriterPossible(const std::string& name);

// Why the write-ahead log or shared-memory file beside the database at
// `path` cannot be written, or "" when they can or are not there. Asked
// before the file is opened: SQLite gives a journal file of the database's
// owner the database's permissions again when it opens it, but keeps the
// one it opened read-only so.
std::string JournalRefusal(const std::string& path);

// Whether this user may write the database at `name`, its journal files
// and its folder.
bool MayWrite(const std::string& name);

// `name` as a SQLite URI that opens the file immutable: every byte but
// letters, digits and "/._-" is percent-encoded, so the name cannot add
// parameters of its own.
std::string ImmutableUri(const std::string& name);

}  // namespace zorve::host::sqlite
