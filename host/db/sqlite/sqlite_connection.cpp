#include "host/db/sqlite/sqlite_connection.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "host/db/deferred_keys.h"
#include "host/db/engine_offer.h"
#include "host/db/interruption.h"
#include "host/db/sqlite/sqlite_authorizer.h"
#include "host/db/sqlite/sqlite_chunk_table.h"
#include "host/db/sqlite/sqlite_call.h"
#include "host/db/sqlite/sqlite_failure.h"
#include "host/db/sqlite/sqlite_setup.h"
#include "host/db/sqlite/sqlite_shared_state.h"
#include "host/db/sqlite/sqlite_side_connection.h"
#include "host/db/sqlite/sqlite_statement.h"
#include "host/db/sqlite/sqlite_write_behind.h"
#include "host/db/transaction_watch.h"


namespace zorve::host {

using namespace sqlite;

namespace {

class SqliteConnection final : public Connection, public EngineOffer {
 public:
  // `journal_refusal`: why its journal files could not be written when it
  // was opened (JournalRefusal), or "".
  SqliteConnection(sqlite3* db, std::string path, std::string journal_refusal)
      : db_(db),
        path_(std::move(path)),
        journal_refusal_(std::move(journal_refusal)),
        shared_(std::make_shared<Shared>()),
        watch_(std::make_shared<TransactionWatch>(TransactionWatch::Probe{
            [db] { return sqlite3_get_autocommit(db) == 0; },
            [db, file = path_[0] == '/' ? path_ : "./" + path_](
                const ErrorState& failure, bool& fatal) {
              return ExplainFailure(db, file, failure, fatal);
            }})) {
    sqlite3_set_authorizer(db_, &Authorize, shared_.get());
    sqlite3_busy_handler(db_, WaitWhileBusy, &waiting_to_begin_);
    // Interrupts the statements of the side connection too.
    interrupt_.fn = [](void* shared_state) {
      auto* state = static_cast<Interruptible*>(shared_state);
      sqlite3_interrupt(state->db);
      if (sqlite3* side = state->shared->side.load()) sqlite3_interrupt(side);
    };
    interruptible_ = Interruptible{db_, shared_.get()};
    interrupt_.arg = &interruptible_;
    SetInterruptHook(&interrupt_);
  }
  // close_v2 defers the close until every statement is finalized, so the
  // order in which owners go away does not matter.
  ~SqliteConnection() override {
    StopAddingBehind();
    ClearInterruptHook(&interrupt_);
    sqlite3_close_v2(db_);
  }

  Engine engine() const override { return Engine::kSqlite; }
  // Offers the CHECKs checked in the host, the change clock and adds
  // behind; not a transaction apart for reading (every SQLite transaction
  // sees one state of the file), nor reads alongside or holds.
  EngineOffer* offer() override { return this; }

  std::string Placeholder(int n) const override {
    return "?" + std::to_string(n);
  }

  std::unique_ptr<Statement> Prepare(std::string_view sql,
                                     ErrorState& err) override {
    if (sql.size() > INT_MAX) {
      SetOwnError(SQLITE_TOOBIG, "statement too long", err);
      return nullptr;
    }
    if (!watch_->MayRun(err)) return nullptr;
    TableUse use;
    sqlite3_stmt* stmt = nullptr;
    const char* tail = nullptr;
    shared_->collecting = &use;
    const int rc =
        sqlite3_prepare_v3(db_, sql.data(), static_cast<int>(sql.size()),
                           SQLITE_PREPARE_PERSISTENT, &stmt, &tail);
    shared_->collecting = nullptr;
    if (rc != SQLITE_OK) {
      SetSqliteError(db_, rc, err);
      sqlite3_finalize(stmt);
      watch_->AfterFailure(err);
      return nullptr;
    }
    if (stmt == nullptr) {
      SetOwnError(SQLITE_ERROR, "no statement to prepare", err);
      return nullptr;
    }
    const std::string_view rest =
        sql.substr(static_cast<std::size_t>(tail - sql.data()));
    if (rest.find_first_not_of(" \t\r\n\f\v;") != std::string_view::npos) {
      sqlite3_finalize(stmt);
      SetOwnError(SQLITE_ERROR,
                  "only one statement may be prepared; text follows it", err);
      return nullptr;
    }
    err.clear();
    // A statement that cannot be wrapped (no memory) is finalized here: a
    // statement left open would keep the connection from closing.
    try {
      return NewSqliteStatement(db_, stmt, std::move(use), shared_, watch_);
    } catch (...) {
      sqlite3_finalize(stmt);
      throw;
    }
  }
  // SQLite runs every kind of statement alike.
  std::unique_ptr<Statement> Prepare(std::string_view sql, StatementKind,
                                     ErrorState& err) override {
    return Prepare(sql, err);
  }

  bool ExecuteScript(std::string_view sql, ErrorState& err) override {
    if (!watch_->MayRun(err)) return false;
    if (!DrainBehind(err)) return false;
    if (Exec(sql, err)) return true;
    watch_->AfterFailure(err);
    return false;
  }

  bool Begin(ErrorState& err) override {
    // Takes the write lock at once, so a run never fails half-way for
    // want of it. Another transaction that holds it is waited for, however
    // long it takes (as on a database server), until an interruption: so a
    // second run of one batch waits for the first and then finds its work.
    waiting_to_begin_ = true;
    const bool begun = ExecuteScript("BEGIN IMMEDIATE", err);
    waiting_to_begin_ = false;
    EndTransactionState();
    if (!begun) return false;
    watch_->Began();
    return true;
  }
  bool Commit(ErrorState& err) override {
    if (!ExecuteScript("COMMIT", err)) return false;
    EndTransactionState();
    watch_->Ended();
    return true;
  }
  // Runs even after a loss or an interruption: it is how the work ends.
  bool Rollback(ErrorState& err) override {
    if (behind_) behind_->Abandon();
    EndTransactionState();
    watch_->Ended();
    if (sqlite3_get_autocommit(db_) != 0) {
      shared_->clock.set_stable(false);
      err.clear();
      return true;
    }
    return Exec("ROLLBACK", err);
  }

  const TransactionLoss* transaction_loss() const override {
    return watch_->loss();
  }

  bool CheckWritable(std::span<const TableRight>, std::string& refusal,
                     ErrorState& err) override {
    err.clear();
    refusal = journal_refusal_.empty() ? WriteRefusal(path_, db_) : journal_refusal_;
    return true;
  }

  std::string Describe() const override { return path_; }

  // The rows added behind go first, as they were checked. The CHECKs go
  // on again even when one of them failed (the failure is told again by
  // the next drain).
  bool SkipChecks(bool skip, ErrorState& err) override {
    ErrorState drained;
    if (!DrainBehind(drained) && skip) {
      err = drained;
      return false;
    }
    if (!Exec(skip ? "PRAGMA ignore_check_constraints = ON"
                   : "PRAGMA ignore_check_constraints = OFF",
              err, /*writes=*/false)) {
      return false;
    }
    checks_skipped_ = skip;
    return true;
  }
  bool checks_skipped() const override { return checks_skipped_; }

  const ChangeClock& changes() const override { return shared_->clock; }

  // One table's adds go behind at a time: its rows are inserted by a
  // thread of their own (sqlite_write_behind.h).
  bool DeferAdds(const DeferredTable& request, ErrorState& err) override {
    err.clear();
    if (behind_) return shared_->behind_table == request.table;
    const std::size_t columns = request.columns.size();
    sqlite3_stmt* insert = PrepareInsert(request, 1);
    if (insert == nullptr) {
      // The adds go one by one, each refused as the database refuses it.
      return false;
    }
    // Many rows to a statement, where the placeholders allow: one
    // statement's rows go into the table through one cursor, which stays on
    // the last row added, so that each next row's place is found without a
    // search from the table's root.
    const auto most = static_cast<std::size_t>(
        sqlite3_limit(db_, SQLITE_LIMIT_VARIABLE_NUMBER, -1));
    const std::size_t rows =
        columns == 0 ? 1 : std::min(SqliteWriteBehind::kRowsPerInsert, most / columns);
    sqlite3_stmt* many = rows > 1 ? PrepareInsert(request, rows) : nullptr;
    keys_.emplace(request);
    behind_ = std::make_unique<SqliteWriteBehind>(db_, insert, many,
                                                  many ? rows : 1, columns);
    // Where the connection can show the thread's chunks as a table, each
    // goes in by one INSERT ... SELECT from it.
    if (RegisterChunkTable(db_, kChunkTable, columns, behind_->shown())) {
      chunk_table_ = true;
      if (sqlite3_stmt* from = PrepareFromChunkTable(request))
        behind_->FromShown(from, kChunkTable);
    }
    shared_->behind = behind_.get();
    shared_->behind_table = request.table;
    // Its rows are this transaction's from now on.
    AddOnce(shared_->written, request.table);
    if (request.side_reads) OpenSide();
    return true;
  }
  bool Defers(std::string_view table) const override {
    return behind_ != nullptr && shared_->behind_table == table;
  }
  bool QueueAdd(std::string_view table, std::span<const Value> row,
                ErrorState& err) override {
    err.clear();
    if (!Defers(table) || !keys_->Takes(row)) return false;
    if (!watch_->MayRun(err)) return false;
    if (!behind_->Add(row, err)) {
      watch_->AfterFailure(err);
      return false;
    }
    keys_->Take(row);
    shared_->clock.Changed(std::span<const std::string>(&shared_->behind_table, 1));
    return true;
  }
  bool SendQueuedAdds(ErrorState& err) override { return DrainBehind(err); }
  bool EndDeferredAdds(ErrorState& err) override {
    const bool sent = DrainBehind(err);
    StopAddingBehind();
    return sent;
  }

 private:
  // Every row added behind is in the table; false (with the failure, which
  // the watch judges) when one could not be added.
  bool DrainBehind(ErrorState& err) {
    if (!behind_ || behind_->Drain(err)) {
      err.clear();
      return true;
    }
    watch_->AfterFailure(err);
    return false;
  }
  // The insert of `rows` rows of the request's columns into its table, or
  // null where SQLite will not prepare it.
  sqlite3_stmt* PrepareInsert(const DeferredTable& request, std::size_t rows) {
    std::string sql = "INSERT INTO " + request.table + " (";
    for (std::size_t i = 0; i < request.columns.size(); ++i)
      sql += (i ? ", " : "") + request.columns[i];
    sql += ") VALUES ";
    std::size_t n = 0;
    for (std::size_t r = 0; r < rows; ++r) {
      sql += r ? ", (" : "(";
      for (std::size_t i = 0; i < request.columns.size(); ++i)
        sql += (i ? ", ?" : "?") + std::to_string(++n);
      sql += ")";
    }
    TableUse use;
    sqlite3_stmt* insert = nullptr;
    shared_->collecting = &use;
    const int rc = sqlite3_prepare_v3(db_, sql.c_str(), -1,
                                      SQLITE_PREPARE_PERSISTENT, &insert, nullptr);
    shared_->collecting = nullptr;
    if (rc == SQLITE_OK) return insert;
    sqlite3_finalize(insert);
    return nullptr;
  }
  // The insert of every row the chunk table shows into the request's
  // table, or null where SQLite will not prepare it. Legacy
  // sqlite3_prepare(): the statement fails, and is not prepared again,
  // when the schema changes (sqlite_write_behind.h).
  sqlite3_stmt* PrepareFromChunkTable(const DeferredTable& request) {
    std::string sql = "INSERT INTO " + request.table + " (";
    std::string values;
    for (std::size_t i = 0; i < request.columns.size(); ++i) {
      sql += (i ? ", " : "") + request.columns[i];
      values += (i ? ", c" : "c") + std::to_string(i);
    }
    sql += ") SELECT " + values + " FROM " + kChunkTable;
    TableUse use;
    sqlite3_stmt* insert = nullptr;
    shared_->collecting = &use;
    const int rc = sqlite3_prepare(db_, sql.c_str(), -1, &insert, nullptr);
    shared_->collecting = nullptr;
    if (rc == SQLITE_OK) return insert;
    sqlite3_finalize(insert);
    return nullptr;
  }
  void OpenSide() { OpenSideConnection(db_, *shared_); }
  void CloseSide() { CloseSideConnection(*shared_); }
  // At a transaction's start or end: nothing written in it, and the side
  // connection, whose read belonged to it, closed.
  void EndTransactionState() {
    CloseSide();
    shared_->TransactionBoundary();
  }
  void StopAddingBehind() {
    CloseSide();
    shared_->behind = nullptr;
    shared_->behind_table.clear();
    behind_.reset();
    keys_.reset();
    if (chunk_table_) DropChunkTable(db_, kChunkTable);
    chunk_table_ = false;
  }

  // Runs `sql` as it is, outside the watch. `writes`: it may write any
  // table.
  bool Exec(std::string_view sql, ErrorState& err, bool writes = true) {
    const std::string text(sql);
    char* message = nullptr;
    if (writes) shared_->written_all = true;
    const int rc = sqlite3_exec(db_, text.c_str(), nullptr, nullptr, &message);
    shared_->clock.ChangedAll();
    shared_->clock.set_stable(sqlite3_get_autocommit(db_) == 0);
    if (rc != SQLITE_OK) {
      err.text = sqlite3_errstr(rc);
      err.code = rc;
      err.driver_text = message ? message : sqlite3_errmsg(db_);
      sqlite3_free(message);
      return false;
    }
    err.clear();
    return true;
  }

  sqlite3* db_;
  std::string path_;
  std::string journal_refusal_;
  std::shared_ptr<Shared> shared_;
  std::shared_ptr<TransactionWatch> watch_;
  struct Interruptible {
    sqlite3* db;
    const Shared* shared;
  };
  Interruptible interruptible_{};
  InterruptHook interrupt_;
  bool waiting_to_begin_ = false;  // a wait for the write lock has no limit
  bool checks_skipped_ = false;
  std::optional<DeferredKeys> keys_;  // of the table added to behind
  std::unique_ptr<SqliteWriteBehind> behind_;
  // The table behind_'s chunks are shown as, while it is registered.
  static constexpr const char* kChunkTable = "zorve_handed_rows";
  bool chunk_table_ = false;
};

}  // namespace

std::unique_ptr<Connection> OpenSqlite(std::string_view path, OpenMode mode,
                                       ErrorState& err) {
  err.clear();
  if (path.empty() || path.find('\0') != std::string_view::npos) {
    SetOwnError(SQLITE_CANTOPEN, "no database file named", err);
    return nullptr;
  }
  const std::string file(path);
  // SQLite reads names such as "file:..." and ":memory:" specially; a path
  // is always a file here.
  const std::string name = file[0] == '/' ? file : "./" + file;

  bool created = false;
  if (mode == OpenMode::kCreate) {
    // Creating the file exclusively refuses an existing one without a gap
    // in which another process could create it. Payroll data: owner only.
    const int fd =
        ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) {
      const int e = errno;
      SetOwnError(SQLITE_CANTOPEN,
                  e == EEXIST ? "database file already exists: " + file
                              : "cannot create database file " + file + ": " +
                                    std::strerror(e),
                  err);
      return nullptr;
    }
    ::close(fd);
    created = true;
  } else if (!FileExists(name)) {
    SetOwnError(SQLITE_CANTOPEN, "no database file at " + file, err);
    return nullptr;
  }

  // Never SQLITE_OPEN_CREATE: a missing file is an error, not a new database.
  sqlite3* db = nullptr;
  const bool read_only = mode == OpenMode::kReadOnly;
  // Serialized: the thread that adds rows behind (sqlite_write_behind.h)
  // shares the connection.
  int flags = SQLITE_OPEN_EXRESCODE | SQLITE_OPEN_FULLMUTEX |
              (read_only ? SQLITE_OPEN_READONLY : SQLITE_OPEN_READWRITE);
  std::string open_name = name;
  // Reading a database in write-ahead-log mode makes its -wal and -shm
  // files; only a connection that may checkpoint removes them when it is
  // the file's last (SQLite checks that under an exclusive lock). So a
  // reader that may write opens read-write and refuses every write itself
  // (query_only), and leaves the folder as it found it.
  const bool query_only = read_only && MayWrite(name);
  if (query_only) {
    flags = (flags & ~SQLITE_OPEN_READONLY) | SQLITE_OPEN_READWRITE;
  } else if (read_only && NoWriterPossible(name)) {
    open_name = ImmutableUri(name);
    flags |= SQLITE_OPEN_URI;
  }
  const std::string journal_refusal = read_only ? "" : JournalRefusal(file);
  int rc = sqlite3_open_v2(open_name.c_str(), &db, flags, nullptr);
  bool ok = rc == SQLITE_OK;
  if (!ok) {
    SetSqliteError(db, rc, err);
    if (err.driver_text == err.text) err.driver_text += ": " + file;
  } else {
    // The page size is fixed when the file is first written, which the
    // switch to write-ahead logging does.
    std::string ignored;
    ok = (!created || Pragma(db, kNewPageSize, ignored, err)) &&
         Configure(db, read_only, err) &&
         (!query_only || Pragma(db, "PRAGMA query_only = 1", ignored, err));
    // Write-ahead logging cannot be set up where nothing may be written.
    if (!ok && (err.code & 0xFF) == SQLITE_READONLY) {
      const std::string refusal = WriteRefusal(file, db);
      if (!refusal.empty()) err.text = err.driver_text = refusal;
    }
  }
  if (!ok) {
    sqlite3_close_v2(db);
    if (created) {
      ::unlink(name.c_str());
      ::unlink((name + "-wal").c_str());
      ::unlink((name + "-shm").c_str());
    }
    return nullptr;
  }
  return std::make_unique<SqliteConnection>(db, file, journal_refusal);
}

}  // namespace zorve::host
