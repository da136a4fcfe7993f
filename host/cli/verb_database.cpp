/*
 * Opens, checks and creates the databases the verbs work on, and turns failures into a message and
 * an exit code. Existing databases go through one Open, which tests in turn that the target is
 * there, can be opened, has a schema and is of a usable version. A new SQLite database is built
 * under a temporary name and renamed by NewDatabase::Publish, so a half-made file does not stand
 * under the target's name; a PostgreSQL one is built in place. Where null or false is returned for
 * a failure, exit_code has been set; success leaves it alone.
 */
#include "host/cli/verb_database.h"

#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <random>
#include <system_error>

#include "host/cli/commands.h"
#include "host/cli/exit_codes.h"
#include "host/db/engine_offer.h"
#include "host/db/open.h"
#include "host/runtime/roles/read_right.h"
#include "host/schema/schema.h"
#include "host/schema/schema_version.h"

namespace zorve::cli {

// The mode only chooses the help text. The option writes to `target` during parsing, so the caller
// must keep that string alive until then.
void AddDatabaseArgument(CLI::App& cmd, std::string& target, host::OpenMode mode) {
  cmd.add_option("DB", target,
                 mode == host::OpenMode::kCreate
                     ? "SQLite file to create, or postgresql://... URI"
                     : "SQLite file, or postgresql://... URI")
      ->required();
}

namespace {

// Why `target` could not be opened, without the path at its end that the
// message names already ("cannot open plant.db: disk I/O error").
std::string OpenFailure(const std::string& target, const ErrorState& err) {
  std::string why = ErrorText(err);
  // The path may stand at the end as given or with "./" before it, and the second form does not
  // match the first tail. "disk I/O error: ./plant.db" is cut to "disk I/O error". The size test
  // keeps a text that is nothing but the tail, so the reason never becomes empty.
  for (const std::string& named : {target, "./" + target}) {
    const std::string tail = ": " + named;
    if (why.size() > tail.size() && why.compare(why.size() - tail.size(), tail.size(), tail) == 0) {
      why.erase(why.size() - tail.size());
      break;
    }
  }
  return why;
}

std::unique_ptr<host::Connection> Open(const std::string& target,
                                       host::OpenMode mode,
                                       SchemaVersions versions, int& exit_code) {
  std::error_code ec;
  if (!host::IsPostgresTarget(target) && !std::filesystem::exists(target, ec)) {
    // A folder that is not there is the thing to fix: init would fail too.
    const std::filesystem::path folder = std::filesystem::path(target).parent_path();
    // A bare name such as plant.db has an empty parent, meaning the current folder, and goes on to
    // the general message.
    if (!folder.empty() && !std::filesystem::is_directory(folder, ec)) {
      exit_code = Fail(kExitDatabase, target + " does not exist: its folder " + folder.string() +
                                          " does not exist either (check the path)");
      return nullptr;
    }
    exit_code = Fail(kExitDatabase,
                     target + " does not exist (create it with zorve init or zorve demo)");
    return nullptr;
  }
  ErrorState err;
  std::unique_ptr<host::Connection> db = host::OpenDatabase(target, mode, err);
  if (!db) {
    exit_code = Fail(kExitDatabase,
                     "cannot open " + TargetName(target) + ": " + OpenFailure(target, err));
    return nullptr;
  }
  int version = 0;
  if (!host::ReadSchemaVersion(*db, version, err)) {
    exit_code = Fail(kExitDatabase, "cannot read the schema version of " +
                                        db->Describe() + ": " + ErrorText(err));
    return nullptr;
  }
  // Version 0 counts as no schema. At the current version the number alone is not enough and the
  // tables are looked at too; any other version is taken at its number and judged further down.
  bool has_schema = version != 0;
  if (version == host::kSchemaVersion &&
      !host::ReadHasSchema(*db, has_schema, err)) {
    exit_code = Fail(kExitDatabase, "cannot read the tables of " +
                                        db->Describe() + ": " + ErrorText(err));
    return nullptr;
  }
  if (!has_schema) {
    // A missing right to read is asked about first, so that such a role is not told to create a
    // schema. If the question itself fails, the general message is given.
    std::string right;
    if (host::MissingReadRight(*db, right, err) && !right.empty()) {
      exit_code = Fail(kExitDatabase,
                       "cannot read " + db->Describe() + ": " + right +
                           " (the schema's owner grants it: zorve roles DB, then GRANT "
                           "zorve_operator or zorve_approver TO the role)");
      return nullptr;
    }
    exit_code = Fail(kExitDatabase, db->Describe() +
                                        " has no zorve schema (create it with "
                                        "zorve init or zorve demo)");
    return nullptr;
  }
  const std::string versions_text =
      "schema version " + std::to_string(version) +
      "; this program works with version " +
      std::to_string(host::kSchemaVersion);
  // Applies to kOlder as well, so an upgrade does not get hold of a newer database.
  if (version > host::kSchemaVersion) {
    exit_code = Fail(kExitDatabase,
                     db->Describe() + " is at " + versions_text +
                         ": it is newer than this program and was left as it "
                         "is (use a newer zorve)");
    return nullptr;
  }
  if (version < host::kSchemaVersion && versions == SchemaVersions::kCurrent) {
    exit_code = Fail(kExitDatabase, db->Describe() + " is at " + versions_text +
                                        ": bring it up to date first with "
                                        "zorve upgrade DB");
    return nullptr;
  }
  return db;
}

}  // namespace

std::unique_ptr<host::Connection> OpenExisting(const std::string& target,
                                               int& exit_code,
                                               SchemaVersions versions) {
  return Open(target, host::OpenMode::kExisting, versions, exit_code);
}

std::unique_ptr<host::Connection> OpenForReading(const std::string& target,
                                                 int& exit_code) {
  std::unique_ptr<host::Connection> db =
      Open(target, host::OpenMode::kReadOnly, SchemaVersions::kCurrent, exit_code);
  // BeginReading returns false in two cases: with err clear the engine offers no such transaction
  // and the connection is used as it is; with err set the start failed and the connection is
  // dropped.
  ErrorState err;
  // An engine that offers no transaction apart for reading (SQLite, whose
  // every statement sees one state of the file) reads without one.
  if (db && !host::OfferOf(*db).BeginReading(err) && !err.ok()) {
    exit_code = Fail(kExitDatabase,
                     "cannot read " + db->Describe() + ": " + ErrorText(err));
    return nullptr;
  }
  return db;
}

bool CheckWritable(host::Connection& db,
                   std::span<const host::Connection::TableRight> rights,
                   int& exit_code, std::string_view nothing_done) {
  ErrorState err;
  std::string refusal;
  // False means the question could not be answered, which gives kExitFailure. A database that may
  // not be written answers true with a reason in `refusal`, which gives kExitDatabase.
  if (!db.CheckWritable(rights, refusal, err)) {
    exit_code = Fail(kExitFailure, "cannot tell whether " + db.Describe() +
                                       " can be written: " + ErrorText(err));
    return false;
  }
  if (!refusal.empty()) {
    exit_code = Fail(kExitDatabase, refusal + "; " + std::string(nothing_done));
    return false;
  }
  return true;
}

int FailLost(const host::TransactionLoss& loss, std::string_view what) {
  // A signal goes first and gives the shell's usual code without a message from here: SIGINT,
  // number 2, gives 130. The unknown outcome comes before the last case, whose message says that
  // nothing was kept.
  if (loss.signal != 0) return 128 + loss.signal;
  if (loss.outcome_unknown)
    return Fail(kExitFailure, std::string(what) + " failed: " + loss.cause +
                                  " while committing; whether the server kept it "
                                  "is not known");
  return Fail(loss.damaged ? kExitDatabase : kExitFailure,
              std::string(what) + " failed: " + loss.cause + "; nothing was kept");
}

namespace {

// Removes a SQLite file and its journal files.
void RemoveSqliteFiles(const std::string& path) {
  // Passing an error code keeps remove from throwing; a journal file that is not there is no
  // error, and the result is not looked at.
  std::error_code ec;
  for (const char* suffix : {"", "-wal", "-shm", "-journal"})
    std::filesystem::remove(path + suffix, ec);
}

// A name beside `target` that no file has yet: ".NAME.new-XXXXXX".
std::string TemporaryName(const std::string& target) {
  // The name lies in the target's own folder because a rename cannot cross file systems. For
  // data/plant.db and the number 4711 it is data/.plant.db.new-4711.
  const std::filesystem::path path(target);
  std::random_device random;
  std::string name;
  std::error_code ec;
  for (int attempt = 0; attempt < 100; ++attempt) {
    name = (path.parent_path() /
            ("." + path.filename().string() + ".new-" +
             std::to_string(random() % 1000000)))
               .string();
    // The link itself is looked at, not what it leads to, so a link to a missing file counts as
    // taken.
    if (std::filesystem::symlink_status(name, ec).type() ==
        std::filesystem::file_type::not_found)
      break;
  }
  return name;
}

}  // namespace

// On failure db_ stays null and exit_code is set. On success the connection is open, but a SQLite
// database has its final name only after Publish.
NewDatabase::NewDatabase(const std::string& target, std::string_view verb,
                         int& exit_code, const Filling& filling)
    : target_(target) {
  const bool sqlite = !host::IsPostgresTarget(target);
  std::error_code ec;
  if (sqlite && std::filesystem::symlink_status(target, ec).type() !=
                    std::filesystem::file_type::not_found) {
    exit_code = Fail(kExitDatabase, target + " already exists; " + std::string(verb) +
                                        " only creates a new database file, "
                                        "nothing was changed");
    return;
  }
  if (sqlite) temp_ = TemporaryName(target);
  ErrorState err;
  std::unique_ptr<host::Connection> db =
      host::OpenDatabase(sqlite ? temp_ : target, host::OpenMode::kCreate, err);
  if (!db) {
    // The replacing is for SQLite alone: with PostgreSQL temp_ is empty, an empty text is found at
    // every position, and the loop would not end.
    std::string why = ErrorText(err);
    // The message names the file asked for, not the temporary one.
    if (sqlite)
      for (std::size_t at; (at = why.find(temp_)) != std::string::npos;)
        why.replace(at, temp_.size(), target);
    temp_.clear();  // nothing was made
    exit_code = Fail(kExitDatabase,
                     std::string(sqlite ? "cannot create " : "cannot open ") +
                         TargetName(target) + ": " + why);
    return;
  }
  // Describe() would name the temporary file, so messages about SQLite use the target.
  name_ = sqlite ? target : db->Describe();
  bool fill_failed = false;
  // Both a failed schema and a failed filling make CreateSchema return false; fill_failed tells
  // them apart for the message and the exit code. Without a fill function the step counts as done.
  const bool made = host::CreateSchema(*db, err, [&] {
    if (!filling.fill || filling.fill(*db, err)) return true;
    fill_failed = true;
    return false;
  });
  if (!made) {
    // A lost transaction is told by its cause in plain words.
    const host::TransactionLoss* loss = db->transaction_loss();
    // The text is copied before the connection goes, since the loss is reached through it.
    const std::string why = loss ? loss->cause : ErrorText(err);
    db.reset();
    Discard();
    exit_code = fill_failed
                    ? Fail(kExitFailure, "cannot fill in " + std::string(filling.what) +
                                             " in " + name_ + ": " + why +
                                             "; nothing was made")
                    : Fail(kExitDatabase,
                           "cannot create the schema in " + name_ + ": " + why);
    return;
  }
  db_ = std::move(db);
}

NewDatabase::~NewDatabase() { Discard(); }

// Closes the connection before its files are removed. Clearing temp_ makes a second call, such as
// the destructor's, do nothing; for PostgreSQL only the connection is closed.
void NewDatabase::Discard() {
  db_.reset();
  if (!temp_.empty()) RemoveSqliteFiles(temp_);
  temp_.clear();
}

// Call it only after the constructor succeeded: with temp_ empty it returns true without looking
// at db_. That is the path for PostgreSQL, whose database is already in place.
bool NewDatabase::Publish(int& exit_code) {
  if (temp_.empty()) {
    db_.reset();
    return true;
  }
  // Back to a journal kept beside the file only during a transaction, so
  // that everything is in the file itself when it is renamed (each open
  // turns write-ahead logging on again).
  ErrorState err;
  if (!db_->ExecuteScript("PRAGMA journal_mode=DELETE", err)) {
    Discard();
    exit_code = Fail(kExitFailure, "cannot finish " + target_ + ": " +
                                       ErrorText(err) + "; nothing was created");
    return false;
  }
  db_.reset();
  // RENAME_NOREPLACE makes the test and the rename one step. A plain rename would overwrite a file
  // that appeared since the constructor looked.
  if (::renameat2(AT_FDCWD, temp_.c_str(), AT_FDCWD, target_.c_str(),
                  RENAME_NOREPLACE) != 0) {
    // Kept at once, because the removals in Discard can change errno.
    const int e = errno;
    Discard();
    exit_code = Fail(e == EEXIST ? kExitDatabase : kExitFailure,
                     e == EEXIST ? target_ + " was created by someone else "
                                             "meanwhile; nothing was changed"
                                 : "cannot create " + target_ + ": " +
                                       std::strerror(e));
    return false;
  }
  // The file has its final name now, so the destructor has nothing left to remove.
  temp_.clear();
  // The new name lasts through a power loss once the folder is synced.
  const std::string folder =
      std::filesystem::path(target_).parent_path().string();
  // A target without a folder part lies in the current one, hence ".". A folder that cannot be
  // opened or synced does not undo the result, since the rename has already taken place.
  const int fd = ::open(folder.empty() ? "." : folder.c_str(),
                        O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd >= 0) {
    ::fsync(fd);
    ::close(fd);
  }
  return true;
}

}  // namespace zorve::cli
