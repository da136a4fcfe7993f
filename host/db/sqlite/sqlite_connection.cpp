#include "host/db/sqlite/sqlite_connection.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "host/db/deferred_keys.h"
#include "host/db/interruption.h"
#include "host/db/sqlite/sqlite_call.h"
#include "host/db/sqlite/sqlite_write_behind.h"
#include "host/db/transaction_watch.h"

namespace zorve::host {

namespace {

// How long a connection waits for another one's lock before failing.
constexpr int kBusyTimeoutMs = 5000;

// Page size of a new database file: a generation writes about a tenth
// faster than with SQLite's default of 4096 (measured at a million
// employees). A file keeps the size it was made with.
constexpr const char* kNewPageSize = "PRAGMA page_size=8192";


// Error state of a refusal made here rather than by SQLite.
void SetOwnError(int rc, std::string_view detail, ErrorState& err) {
  err.text = sqlite3_errstr(rc);
  err.code = rc;
  err.driver_text.assign(detail);
}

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

void AddOnce(std::vector<std::string>& names, std::string name) {
  for (const std::string& n : names) {
    if (n == name) return;
  }
  names.push_back(std::move(name));
}

bool Configure(sqlite3* db, bool read_only, ErrorState& err);

// State the connection shares with its statements, which may outlive it
// (see ~SqliteConnection).
struct Shared {
  ChangeClock clock;
  TableUse* collecting = nullptr;  // of the statement being (re)prepared
  // The thread that owns the connection: the only one whose statements the
  // authorizer watches.
  std::thread::id owner = std::this_thread::get_id();
  // The adds made behind the connection's back, and their table, while
  // there are any.
  SqliteWriteBehind* behind = nullptr;
  std::string behind_table;
  // While rows are added behind: a second connection to the same file,
  // read-only, in a read transaction begun while this connection held the
  // write lock. Tables this transaction has not written read the same
  // there, and their queries run there without waiting for an insert.
  // Atomic: an interruption's signal handler reads it.
  std::atomic<sqlite3*> side{nullptr};
  std::uint64_t side_generation = 0;  // changes with each side connection
  // What this transaction has written so far.
  bool written_all = false;
  std::vector<std::string> written;

  void Wrote(const TableUse& use) {
    if (!use.known) written_all = true;
    for (const std::string& t : use.writes) AddOnce(written, t);
  }
  void TransactionBoundary() {
    written_all = false;
    written.clear();
  }
  // Whether a query that `use` describes reads on the side connection
  // what it would read here.
  bool SideReads(const TableUse& use) const {
    if (side == nullptr || written_all || !use.known || !use.query_only ||
        use.connection_state || use.reads.empty())
      return false;
    for (const std::string& r : use.reads) {
      for (const std::string& w : written) {
        if (r == w) return false;
      }
    }
    return true;
  }

  // Before a statement that `use` describes runs: the rows added behind
  // are in the table first when it may read or write the table. False
  // (with the failure) once an add behind has failed: nothing runs after.
  bool BeforeStatement(const TableUse& use, ErrorState& err) {
    if (behind == nullptr) return true;
    if (behind->Failed(err)) return false;
    bool touches = !use.known;
    for (const auto* names : {&use.reads, &use.writes}) {
      for (const std::string& t : *names) touches = touches || t == behind_table;
    }
    return !touches || behind->Drain(err);
  }
};

std::string UpperName(const char* name) {
  std::string out = name ? name : "";
  for (char& c : out) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return out;
}

// Watches what each statement being prepared does, triggers' bodies
// included (SQLite codes them into the statement): the tables it reads and
// writes, so that ReadOnly() can tell a plain query from anything else and
// the change clock knows what a run changed. Never refuses.
int Authorize(void* shared, int action, const char* arg1, const char* arg2,
              const char*, const char*) {
  const Shared* s = static_cast<Shared*>(shared);
  // A statement of a script, or one that the thread adding rows behind
  // prepares again.
  if (s->collecting == nullptr || std::this_thread::get_id() != s->owner)
    return SQLITE_OK;
  TableUse* use = s->collecting;
  use->touched = true;
  switch (action) {
    case SQLITE_FUNCTION: {
      const std::string name = UpperName(arg2);
      if (name == "CHANGES" || name == "TOTAL_CHANGES" || name == "LAST_INSERT_ROWID")
        use->connection_state = true;
      break;
    }
    case SQLITE_SELECT:
    case SQLITE_RECURSIVE:
      break;
    case SQLITE_READ:
      AddOnce(use->reads, UpperName(arg1));
      break;
    case SQLITE_INSERT:
    case SQLITE_UPDATE:
    case SQLITE_DELETE:
      use->query_only = false;
      AddOnce(use->writes, UpperName(arg1));
      break;
    default:
      use->query_only = false;
      use->known = false;
  }
  return SQLITE_OK;
}

// Why the database file at `path` (as given) cannot be written, or "" when
// it can: SQLite opened it read-only (`db`, may be null), or this user may
// not write the file, or the folder where its journal files go.
std::string WriteRefusal(const std::string& path, sqlite3* db) {
  const std::string file = path[0] == '/' ? path : "./" + path;
  const std::string folder = file.substr(0, file.rfind('/') + 1);
  if ((db && sqlite3_db_readonly(db, "main") == 1) ||
      ::access(file.c_str(), W_OK) != 0)
    return path + " cannot be written (the file is read-only for this user)";
  if (::access(folder.c_str(), W_OK | X_OK) != 0)
    return "the folder of " + path +
           " cannot be written (the database keeps its journal files there)";
  return "";
}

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

// What a failed statement means for the transaction around it, in plain
// words. Failures of the disk, of memory and of the file itself leave no
// work that could go on, whether or not SQLite rolled the transaction back.
TransactionLoss ExplainFailure(sqlite3* db, const std::string& file,
                               const ErrorState& failure, bool& fatal) {
  TransactionLoss loss;
  fatal = true;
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
      fatal = false;
      loss.cause = "the database ended the transaction (" + failure.text + ")";
  }
  return loss;
}

// Waits for another connection's lock, a few milliseconds at a time, for
// at most kBusyTimeoutMs, or for as long as it takes while `*unbounded`
// (arg, may be null) holds, and not at all once an interruption arrived.
int WaitWhileBusy(void* unbounded, int count) {
  constexpr int kStepMs = 5;
  if (InterruptSignal() != 0) return 0;
  const bool no_limit = unbounded && *static_cast<const bool*>(unbounded);
  if (!no_limit && count * kStepMs >= kBusyTimeoutMs) return 0;
  sqlite3_sleep(kStepMs);
  return 1;
}

class SqliteStatement final : public Statement {
 public:
  SqliteStatement(sqlite3* db, sqlite3_stmt* stmt, TableUse use,
                  std::shared_ptr<Shared> shared,
                  std::shared_ptr<TransactionWatch> watch)
      : db_(db),
        stmt_(stmt),
        use_(std::move(use)),
        shared_(std::move(shared)),
        watch_(std::move(watch)) {}
  ~SqliteStatement() override {
    sqlite3_finalize(side_stmt_);
    sqlite3_finalize(stmt_);
  }

  bool Run(std::span<const Value> params, ErrorState& err) override {
    if (!watch_->MayRun(err)) {
      state_ = State::kDone;
      return false;
    }
    taking_ = false;
    state_ = State::kDone;
    if (running_ != stmt_) sqlite3_reset(running_);
    running_ = stmt_;
    running_db_ = db_;
    // The rows added behind come first, then the statement's turn.
    if (!shared_->BeforeStatement(use_, err)) {
      sqlite3_reset(stmt_);
      watch_->AfterFailure(err);
      return false;
    }
    if (shared_->SideReads(use_) && ReadOnly() && RunOnSide(params, err)) {
      return err.ok();
    }
    SqliteWriteBehind::Turn turn(shared_->behind, db_);
    sqlite3_reset(stmt_);
    if (!Bind(params, err)) return false;
    // A statement prepared again on a changed schema is reported to the
    // authorizer again, during its first step.
    TableUse again;
    shared_->collecting = &again;
    const int rc = sqlite3_step(stmt_);
    shared_->collecting = nullptr;
    if (again.touched) use_ = std::move(again);
    NoteChanges();
    if (rc == SQLITE_ROW) {
      state_ = State::kPending;
      if (shared_->behind) TakeRows(/*on_row=*/true);
    } else if (rc != SQLITE_DONE) {
      SetSqliteError(db_, rc, err);
      sqlite3_reset(stmt_);
      watch_->AfterFailure(err);
      return false;
    }
    err.clear();
    return true;
  }

  bool Step(ErrorState& err) override {
    err.clear();
    switch (state_) {
      case State::kPending:
        state_ = State::kRow;
        return true;
      case State::kDone:
        return false;
      case State::kRow:
        break;
    }
    if (taking_ && ++taken_at_ < taken_count_) return true;
    if (!watch_->MayRun(err)) {
      taking_ = false;
      state_ = State::kDone;
      return false;
    }
    int rc;
    if (taking_) {
      if (taken_end_ == SQLITE_ROW) {
        SqliteWriteBehind::Turn turn(shared_->behind, db_);
        TakeRows(/*on_row=*/false);
        if (taken_count_ > 0) return true;
      }
      taking_ = false;
      rc = taken_end_;
      if (rc != SQLITE_DONE) err = taken_error_;
    } else {
      SqliteWriteBehind::Turn turn(running_ == stmt_ ? shared_->behind : nullptr, db_);
      rc = sqlite3_step(running_);
      if (rc == SQLITE_ROW) return true;
      if (rc != SQLITE_DONE) {
        SetSqliteError(running_db_, rc, err);
        sqlite3_reset(running_);
      }
    }
    state_ = State::kDone;
    if (rc != SQLITE_DONE) watch_->AfterFailure(err);
    return false;
  }

  int ColumnCount() const override { return sqlite3_column_count(running_); }

  std::string ColumnName(int i) const override {
    const char* name = sqlite3_column_name(running_, i);
    return name ? name : "";
  }

  Value Column(int i) const override {
    if (taking_) {
      const std::vector<Value>& row = taken_[taken_at_];
      return i >= 0 && static_cast<std::size_t>(i) < row.size()
                 ? row[static_cast<std::size_t>(i)]
                 : Value{};
    }
    return ColumnValue(i);
  }

  // The current row's value in column `i`, from SQLite.
  Value ColumnValue(int i) const {
    switch (sqlite3_column_type(running_, i)) {
      case SQLITE_NULL:
        return Value{};
      case SQLITE_INTEGER:
        return Value{static_cast<std::int64_t>(sqlite3_column_int64(running_, i))};
      case SQLITE_FLOAT:
        return Value{sqlite3_column_double(running_, i)};
      default: {
        const auto* p =
            reinterpret_cast<const char*>(sqlite3_column_text(running_, i));
        const int n = sqlite3_column_bytes(running_, i);
        return Value{std::string(p ? p : "", p ? static_cast<std::size_t>(n) : 0)};
      }
    }
  }

  // Only statements that read: SQLite's own test, which also lets through
  // transaction control, ATTACH and some PRAGMAs, narrowed to statements
  // that produce rows and were prepared with nothing but reads.
  bool ReadOnly() const override {
    return use_.query_only && sqlite3_stmt_readonly(stmt_) != 0 &&
           sqlite3_column_count(stmt_) > 0;
  }

  const std::vector<std::string>* ReadTables() const override {
    return use_.known ? &use_.reads : nullptr;
  }

 private:
  // Ticks the clock for what the run may have written, whether it
  // succeeded or not.
  void NoteChanges() {
    shared_->Wrote(use_);
    ChangeClock& clock = shared_->clock;
    if (!use_.known) {
      clock.ChangedAll();
    } else if (!use_.writes.empty()) {
      clock.Changed(use_.writes);
    }
    clock.set_stable(sqlite3_get_autocommit(db_) == 0);
  }

  // While rows are added behind, rows are read whole, several in one turn,
  // so that reading them waits for an insert once in kRowsTaken rows:
  // from the row the statement is on (`on_row`) or the next, up to
  // kRowsTaken, and what the step after them gave.
  static constexpr std::size_t kRowsTaken = 64;
  void TakeRows(bool on_row) {
    taking_ = true;
    taken_at_ = 0;
    taken_count_ = 0;
    const auto n = static_cast<std::size_t>(sqlite3_column_count(stmt_));
    int rc = on_row ? SQLITE_ROW : sqlite3_step(stmt_);
    while (rc == SQLITE_ROW) {
      if (taken_.size() <= taken_count_) taken_.emplace_back();
      std::vector<Value>& row = taken_[taken_count_++];
      row.resize(n);
      for (std::size_t i = 0; i < n; ++i) row[i] = ColumnValue(static_cast<int>(i));
      if (taken_count_ == kRowsTaken) break;
      rc = sqlite3_step(stmt_);
    }
    taken_end_ = rc;
    if (rc != SQLITE_ROW && rc != SQLITE_DONE) {
      SetSqliteError(db_, rc, taken_error_);
      sqlite3_reset(stmt_);
    }
  }

  // Runs the query on the side connection (Shared::side), where it reads
  // what it would read here: false when it cannot be made to run there,
  // and then it runs here. Its values are bound as copies.
  bool RunOnSide(std::span<const Value> params, ErrorState& err) {
    if (side_stmt_ == nullptr || side_generation_ != shared_->side_generation) {
      sqlite3_finalize(side_stmt_);
      side_stmt_ = nullptr;
      if (sqlite3_prepare_v3(shared_->side, sqlite3_sql(stmt_), -1,
                             SQLITE_PREPARE_PERSISTENT, &side_stmt_,
                             nullptr) != SQLITE_OK) {
        sqlite3_finalize(side_stmt_);
        side_stmt_ = nullptr;
        return false;
      }
      side_generation_ = shared_->side_generation;
    }
    sqlite3_reset(side_stmt_);
    if (params.size() > static_cast<std::size_t>(sqlite3_bind_parameter_count(side_stmt_)))
      return false;
    sqlite3_clear_bindings(side_stmt_);
    for (std::size_t i = 0; i < params.size(); ++i) {
      if (BindSqliteValue(side_stmt_, static_cast<int>(i + 1), params[i],
                          SQLITE_TRANSIENT) != SQLITE_OK)
        return false;
    }
    running_ = side_stmt_;
    running_db_ = shared_->side;
    const int rc = sqlite3_step(side_stmt_);
    if (rc == SQLITE_ROW) {
      state_ = State::kPending;
    } else if (rc != SQLITE_DONE) {
      SetSqliteError(running_db_, rc, err);
      sqlite3_reset(side_stmt_);
      watch_->AfterFailure(err);
      return true;
    }
    err.clear();
    return true;
  }

  enum class State { kDone, kPending, kRow };

  // Binds `params` to the placeholders in order. Texts are bound without a
  // copy by SQLite from the statement's own values (`bound_`), which stay
  // untouched while bound; a value equal to the one bound is left bound.
  // The bindings are cleared only when fewer values than before are given,
  // so that the placeholders left over are NULL as on a fresh statement.
  bool Bind(std::span<const Value> params, ErrorState& err) {
    if (params.size() < given_) {
      sqlite3_clear_bindings(stmt_);
      for (Value& v : bound_) v = std::monostate{};
    }
    given_ = params.size();
    for (std::size_t i = 0; i < params.size(); ++i) {
      const int n = static_cast<int>(i + 1);
      const Value& v = params[i];
      if (i >= bound_.size()) {
        // Past the last placeholder: SQLite's own refusal.
        const int rc = sqlite3_bind_null(stmt_, n);
        if (rc != SQLITE_OK) {
          SetSqliteError(db_, rc, err);
          return false;
        }
        continue;
      }
      Value& held = bound_[i];
      if (SameValue(held, v)) continue;
      int rc = SQLITE_OK;
      if (const auto* s = std::get_if<std::string>(&v)) {
        // Assigning into the held text reuses its storage.
        std::string& text = held.index() == 1 ? std::get<std::string>(held)
                                              : held.emplace<std::string>();
        text.assign(*s);
        // A text without NUL bytes is bound as ended by its terminator:
        // SQLite then knows it is terminated and never copies it to add
        // one (which every text function in a CHECK would do).
        const bool terminated =
            std::memchr(text.data(), '\0', text.size()) == nullptr;
        rc = terminated ? sqlite3_bind_text(stmt_, n, text.c_str(), -1,
                                            SQLITE_STATIC)
                        : sqlite3_bind_text64(stmt_, n, text.data(),
                                              text.size(), SQLITE_STATIC,
                                              SQLITE_UTF8);
      } else if (const auto* d = std::get_if<double>(&v)) {
        held = *d;
        rc = sqlite3_bind_double(stmt_, n, *d);
      } else if (const auto* w = std::get_if<std::int64_t>(&v)) {
        held = *w;
        rc = sqlite3_bind_int64(stmt_, n, *w);
      } else {
        held = std::monostate{};
        rc = sqlite3_bind_null(stmt_, n);
      }
      if (rc != SQLITE_OK) {
        // The placeholder's binding is unknown now: bind it again next time.
        sqlite3_bind_null(stmt_, n);
        held = std::monostate{};
        SetSqliteError(db_, rc, err);
        return false;
      }
    }
    return true;
  }

  // Equal type and value; reals compared bit for bit, so that 0.0 and -0.0
  // are told apart.
  static bool SameValue(const Value& a, const Value& b) {
    if (a.index() != b.index()) return false;
    if (const auto* d = std::get_if<double>(&a)) {
      return std::memcmp(d, &std::get<double>(b), sizeof(double)) == 0;
    }
    return a == b;
  }

  sqlite3* db_;
  sqlite3_stmt* stmt_;
  // The values bound now, one per placeholder (NULL when none is).
  std::vector<Value> bound_ =
      std::vector<Value>(static_cast<std::size_t>(sqlite3_bind_parameter_count(stmt_)));
  std::size_t given_ = 0;  // values given at the last run
  TableUse use_;
  std::shared_ptr<Shared> shared_;
  std::shared_ptr<TransactionWatch> watch_;
  // kPending: Run stepped onto the first row, which Step has not handed out.
  State state_ = State::kDone;
  // Rows taken ahead (TakeRows): the current one is taken_[taken_at_].
  bool taking_ = false;
  std::vector<std::vector<Value>> taken_;
  std::size_t taken_count_ = 0, taken_at_ = 0;
  int taken_end_ = SQLITE_DONE;
  ErrorState taken_error_;
  // The statement the last run went to: this one, or its twin on the side
  // connection (prepared there for the side connection of
  // `side_generation_`).
  sqlite3_stmt* running_ = stmt_;
  sqlite3* running_db_ = db_;
  sqlite3_stmt* side_stmt_ = nullptr;
  std::uint64_t side_generation_ = 0;
};

class SqliteConnection final : public Connection {
 public:
  SqliteConnection(sqlite3* db, std::string path)
      : db_(db),
        path_(std::move(path)),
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
    return std::make_unique<SqliteStatement>(db_, stmt, std::move(use), shared_,
                                             watch_);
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

  bool CheckWritable(std::span<const std::string_view>, std::string& refusal,
                     ErrorState& err) override {
    err.clear();
    refusal = WriteRefusal(path_, db_);
    return true;
  }

  std::string Describe() const override { return path_; }

  bool SkipChecks(bool skip, ErrorState& err) override {
    if (!DrainBehind(err)) return false;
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
    std::string sql = "INSERT INTO " + request.table + " (";
    std::string values;
    for (std::size_t i = 0; i < request.columns.size(); ++i) {
      sql += (i ? ", " : "") + request.columns[i];
      values += (i ? ", ?" : "?") + std::to_string(i + 1);
    }
    sql += ") VALUES (" + values + ")";
    TableUse use;
    sqlite3_stmt* insert = nullptr;
    shared_->collecting = &use;
    const int rc = sqlite3_prepare_v3(db_, sql.c_str(), -1,
                                      SQLITE_PREPARE_PERSISTENT, &insert, nullptr);
    shared_->collecting = nullptr;
    if (rc != SQLITE_OK) {
      // The adds go one by one, each refused as the database refuses it.
      sqlite3_finalize(insert);
      return false;
    }
    keys_.emplace(request);
    behind_ = std::make_unique<SqliteWriteBehind>(db_, insert,
                                                  request.columns.size());
    shared_->behind = behind_.get();
    shared_->behind_table = request.table;
    // Its rows are this transaction's from now on.
    AddOnce(shared_->written, request.table);
    OpenSide();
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
  // The side connection (Shared::side), where the file can have one and
  // this connection has nothing of its own a query could read instead (no
  // temporary or attached schema): without it, queries run here.
  void OpenSide() {
    const char* file = sqlite3_db_filename(db_, "main");
    if (file == nullptr || *file == '\0' || sqlite3_get_autocommit(db_) != 0) return;
    sqlite3_stmt* st = nullptr;
    bool alone = false;
    if (sqlite3_prepare_v2(db_,
                           "SELECT (SELECT count(*) FROM temp.sqlite_master) + "
                           "(SELECT count(*) FROM pragma_database_list WHERE name NOT IN "
                           "('main', 'temp'))",
                           -1, &st, nullptr) == SQLITE_OK &&
        sqlite3_step(st) == SQLITE_ROW)
      alone = sqlite3_column_int64(st, 0) == 0;
    sqlite3_finalize(st);
    if (!alone) return;
    sqlite3* side = nullptr;
    ErrorState ignored;
    const int flags = SQLITE_OPEN_READONLY | SQLITE_OPEN_FULLMUTEX | SQLITE_OPEN_EXRESCODE;
    // The read transaction starts with its first read, while this
    // connection holds the write lock: no other commit can come between.
    if (sqlite3_open_v2(file, &side, flags, nullptr) != SQLITE_OK ||
        !Configure(side, /*read_only=*/true, ignored) ||
        sqlite3_exec(side, "BEGIN; SELECT count(*) FROM sqlite_master", nullptr,
                     nullptr, nullptr) != SQLITE_OK) {
      sqlite3_close_v2(side);
      return;
    }
    shared_->side = side;
    ++shared_->side_generation;
  }
  void CloseSide() {
    sqlite3* side = shared_->side.exchange(nullptr);
    if (side == nullptr) return;
    sqlite3_exec(side, "ROLLBACK", nullptr, nullptr, nullptr);
    // Closed once the statements prepared on it are finalized.
    sqlite3_close_v2(side);
  }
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
};

bool FileExists(const std::string& path) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0;
}

// Runs a PRAGMA and returns its first result column as text ("" for none).
bool Pragma(sqlite3* db, const char* sql, std::string& result,
            ErrorState& err) {
  sqlite3_stmt* stmt = nullptr;
  int rc = sqlite3_prepare_v2(db, sql, -1, &stmt, nullptr);
  if (rc == SQLITE_OK) {
    rc = sqlite3_step(stmt);
    if (rc == SQLITE_ROW) {
      const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0));
      result = p ? p : "";
      rc = SQLITE_DONE;
    }
  }
  if (rc != SQLITE_DONE) SetSqliteError(db, rc, err);
  sqlite3_finalize(stmt);
  return rc == SQLITE_DONE;
}

// A connection only reads without changing the file's journal mode, which
// it could not write.
bool Configure(sqlite3* db, bool read_only, ErrorState& err) {
  sqlite3_extended_result_codes(db, 1);
  sqlite3_busy_handler(db, WaitWhileBusy, nullptr);
  sqlite3_db_config(db, SQLITE_DBCONFIG_DEFENSIVE, 1, nullptr);
  sqlite3_db_config(db, SQLITE_DBCONFIG_ENABLE_LOAD_EXTENSION, 0, nullptr);
  if (read_only) return true;
  std::string mode;
  if (!Pragma(db, "PRAGMA journal_mode=WAL", mode, err)) return false;
  if (mode != "wal") {
    SetOwnError(SQLITE_CANTOPEN,
                "the database cannot use write-ahead logging (journal mode " +
                    mode + ")",
                err);
    return false;
  }
  std::string ignored;
  return Pragma(db, "PRAGMA synchronous=FULL", ignored, err);
}

// True when no other connection can be writing the database at `name`:
// its folder cannot be written and it has no write-ahead log, which every
// writer would need there. Such a file may be read as immutable, which
// needs neither that log nor its index file.
bool NoWriterPossible(const std::string& name) {
  const std::string folder = name.substr(0, name.rfind('/') + 1);
  return ::access(folder.c_str(), W_OK) != 0 && !FileExists(name + "-wal");
}

// `name` as a SQLite URI that opens the file immutable: every byte but
// letters, digits and "/._-" is percent-encoded, so the name cannot add
// parameters of its own.
std::string ImmutableUri(const std::string& name) {
  std::string uri = "file:";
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
  return uri + "?immutable=1";
}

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
  if (read_only && NoWriterPossible(name)) {
    open_name = ImmutableUri(name);
    flags |= SQLITE_OPEN_URI;
  }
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
         Configure(db, read_only, err);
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
  return std::make_unique<SqliteConnection>(db, file);
}

}  // namespace zorve::host
