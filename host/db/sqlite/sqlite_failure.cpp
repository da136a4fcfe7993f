/*
 * Turns the state of a SQLite database file, and the result codes of failed statements, into
 * messages a user can read. The refusal checks ask the operating system about the file, its "-wal"
 * and "-shm" companions and its folder, and an empty string means that nothing stands in the way.
 * After a failure, ExplainFailure sorts the result code and falls back on NoRoomCause when the
 * error number settles nothing. The functions keep no state between calls, so they may be used
 * before a connection exists.
 */
#include "host/db/sqlite/sqlite_failure.h"

#include <sqlite3.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <string>

#include "host/db/interruption.h"

namespace zorve::host::sqlite {

// Error state of a refusal made here rather than by SQLite.
void SetOwnError(int rc, std::string_view detail, ErrorState& err) {
  err.text = sqlite3_errstr(rc);
  err.code = rc;
  err.driver_text.assign(detail);
}

std::string JournalRefusal(const std::string& path) {
  const std::string file = path[0] == '/' ? path : "./" + path;
  for (const char* suffix : {"-wal", "-shm"}) {
    const std::string journal = file + suffix;
    // A missing journal file is no obstacle, but access would fail on it too, so existence is
    // asked first.
    if (FileExists(journal) && ::access(journal.c_str(), R_OK | W_OK) != 0)
      return path + suffix + " cannot be written (the database's journal file "
             "is read-only for this user)";
  }
  return "";
}

std::string WriteRefusal(const std::string& path, sqlite3* db) {
  // The "./" gives a bare name a slash to cut at: "a.db" becomes "./a.db" with the folder "./",
  // while "/x/a.db" keeps the folder "/x/".
  const std::string file = path[0] == '/' ? path : "./" + path;
  const std::string folder = file.substr(0, file.rfind('/') + 1);
  if ((db && sqlite3_db_readonly(db, "main") == 1) ||
      ::access(file.c_str(), W_OK) != 0)
    return path + " cannot be written (the file is read-only for this user)";
  if (std::string journal = JournalRefusal(path); !journal.empty()) return journal;
  // Creating a file in a folder takes search permission as well as write permission.
  if (::access(folder.c_str(), W_OK | X_OK) != 0)
    return "the folder of " + path +
           " cannot be written (the database keeps its journal files there)";
  return "";
}

bool MayWrite(const std::string& name) {
  // With no connection to ask, only the file system decides; a file that does not exist yet counts
  // as not writable.
  return WriteRefusal(name, nullptr).empty();
}

namespace {

// Whether writing the database at `file` (or its write-ahead log) found
// no room: the folder's file system has no free block left, or a file is
// at the largest size this process may write. The error number SQLite
// keeps may already be that of a later call, so the room is looked at.
const char* NoRoomCause(const std::string& file) {
  const std::string folder = file.substr(0, file.rfind('/') + 1);
  struct statvfs fs;
  if (::statvfs(folder.c_str(), &fs) == 0 && fs.f_bavail == 0)
    return "the disk is full";
  struct rlimit limit;
  if (::getrlimit(RLIMIT_FSIZE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY) {
    // With a limit of 1048576 bytes, a file of 983040 bytes still passes and one of 983041 counts
    // as full.
    for (const std::string& f : {file, file + "-wal", file + "-journal"}) {
      struct stat st;
      // Within a page of the limit: the next write could not fit.
      if (::stat(f.c_str(), &st) == 0 &&
          static_cast<rlim_t>(st.st_size) + 65536 > limit.rlim_cur)
        return "the disk is full (the file reached the largest size allowed)";
    }
  }
  return nullptr;
}

}  // namespace

TransactionLoss ExplainFailure(sqlite3* db, const std::string& file,
                               const ErrorState& failure, bool& fatal) {
  TransactionLoss loss;
  fatal = true;
  // The low byte of an extended code is its primary code: SQLITE_IOERR_WRITE, 778, gives 10, which
  // is SQLITE_IOERR.
  switch (failure.code & 0xFF) {
    case SQLITE_FULL:
      loss.cause = "the disk is full";
      break;
    case SQLITE_IOERR:
      switch (sqlite3_system_errno(db)) {
        case ENOSPC:
        case EDQUOT:
          loss.cause = "the disk is full";
          break;
        case EFBIG:
          loss.cause = "the disk is full (the file reached the largest size allowed)";
          break;
        default: {
          const char* no_room = NoRoomCause(file);
          loss.cause = no_room ? no_room
                               : "the database file could not be read or "
                                 "written (an I/O error)";
        }
      }
      break;
    case SQLITE_CORRUPT:
    case SQLITE_NOTADB:
      loss.cause = "the database file is damaged";
      loss.damaged = true;
      break;
    case SQLITE_NOMEM:
      loss.cause = "out of memory";
      break;
    case SQLITE_INTERRUPT:
      loss.cause = "interrupted";
      break;
    default:
      // Codes not listed above, such as a constraint failure, are passed on with SQLite's own
      // text.
      fatal = false;
      loss.cause = "the database ended the transaction (" + failure.text + ")";
  }
  return loss;
}

int WaitWhileBusy(void* unbounded, int count) {
  constexpr int kStepMs = 5;
  if (InterruptSignal() != 0) return 0;
  const bool no_limit = unbounded && *static_cast<const bool*>(unbounded);
  // Counts 0 to 999 sleep 5 ms each, and count 1000 reaches the 5000 ms limit. Returning 0 makes
  // SQLite give up on the lock. Without a limit the product is not computed, so a long wait cannot
  // overflow it.
  if (!no_limit && count * kStepMs >= kBusyTimeoutMs) return 0;
  sqlite3_sleep(kStepMs);
  return 1;
}

bool FileExists(const std::string& path) {
  struct stat st;
  // lstat does not follow links, so a link whose target is gone still counts as present.
  return ::lstat(path.c_str(), &st) == 0;
}

bool NoWriterPossible(const std::string& name) {
  const std::string folder = name.substr(0, name.rfind('/') + 1);
  return ::access(folder.c_str(), W_OK) != 0 && !FileExists(name + "-wal");
}

std::string ImmutableUri(const std::string& name) {
  std::string uri = "file:";
  // The bytes are taken as unsigned because isalnum must not get a negative value and c >> 4 must
  // stay within kHex. A '?' (0x3F) becomes "%3F".
  for (unsigned char c : name) {
    if (std::isalnum(c) || c == '/' || c == '.' || c == '_' || c == '-') {
      uri.push_back(static_cast<char>(c));
    } else {
      static constexpr char kHex[] = "0123456789ABCDEF";
      uri.push_back('%');
      uri.push_back(kHex[c >> 4]);
      uri.push_back(kHex[c & 0xF]);
    }
  }
  // SQLite takes no locks and looks for no changes on an immutable file, so it must not change
  // while open.
  return uri + "?immutable=1";
}

}  // namespace zorve::host::sqlite
