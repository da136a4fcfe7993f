#include "host/db/sqlite_connection.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace zorve::host {

namespace {

// How long a connection waits for another one's lock before failing.
constexpr int kBusyTimeoutMs = 5000;

// Error state of a failed SQLite call: the result code's text, the extended
// result code and the connection's own message.
void SetError(sqlite3* db, int rc, ErrorState& err) {
  err.text = sqlite3_errstr(rc);
  err.code = rc;
  err.driver_text = db ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
}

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
};

// State the connection shares with its statements, which may outlive it
// (see ~SqliteConnection).
struct Shared {
  ChangeClock clock;
  TableUse* collecting = nullptr;  // of the statement being (re)prepared
};

std::string UpperName(const char* name) {
  std::string out = name ? name : "";
  for (char& c : out) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return out;
}

void AddOnce(std::vector<std::string>& names, std::string name) {
  for (const std::string& n : names) {
    if (n == name) return;
  }
  names.push_back(std::move(name));
}

// Watches what each statement being prepared does, triggers' bodies
// included (SQLite codes them into the statement): the tables it reads and
// writes, so that ReadOnly() can tell a plain query from anything else and
// the change clock knows what a run changed. Never refuses.
int Authorize(void* shared, int action, const char* arg1, const char*,
              const char*, const char*) {
  TableUse* use = static_cast<Shared*>(shared)->collecting;
  if (use == nullptr) return SQLITE_OK;  // a script's statements
  use->touched = true;
  switch (action) {
    case SQLITE_SELECT:
    case SQLITE_FUNCTION:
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

class SqliteStatement final : public Statement {
 public:
  SqliteStatement(sqlite3* db, sqlite3_stmt* stmt, TableUse use,
                  std::shared_ptr<Shared> shared)
      : db_(db), stmt_(stmt), use_(std::move(use)), shared_(std::move(shared)) {}
  ~SqliteStatement() override { sqlite3_finalize(stmt_); }

  bool Run(std::span<const Value> params, ErrorState& err) override {
    sqlite3_reset(stmt_);
    state_ = State::kDone;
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
    } else if (rc != SQLITE_DONE) {
      SetError(db_, rc, err);
      sqlite3_reset(stmt_);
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
    const int rc = sqlite3_step(stmt_);
    if (rc == SQLITE_ROW) return true;
    state_ = State::kDone;
    if (rc != SQLITE_DONE) {
      SetError(db_, rc, err);
      sqlite3_reset(stmt_);
    }
    return false;
  }

  int ColumnCount() const override { return sqlite3_column_count(stmt_); }

  std::string ColumnName(int i) const override {
    const char* name = sqlite3_column_name(stmt_, i);
    return name ? name : "";
  }

  Value Column(int i) const override {
    switch (sqlite3_column_type(stmt_, i)) {
      case SQLITE_NULL:
        return Value{};
      case SQLITE_INTEGER:
        return Value{static_cast<std::int64_t>(sqlite3_column_int64(stmt_, i))};
      case SQLITE_FLOAT:
        return Value{sqlite3_column_double(stmt_, i)};
      default: {
        const auto* p =
            reinterpret_cast<const char*>(sqlite3_column_text(stmt_, i));
        const int n = sqlite3_column_bytes(stmt_, i);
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
    ChangeClock& clock = shared_->clock;
    if (!use_.known) {
      clock.ChangedAll();
    } else if (!use_.writes.empty()) {
      clock.Changed(use_.writes);
    }
    clock.set_stable(sqlite3_get_autocommit(db_) == 0);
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
          SetError(db_, rc, err);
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
        SetError(db_, rc, err);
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
  // kPending: Run stepped onto the first row, which Step has not handed out.
  State state_ = State::kDone;
};

class SqliteConnection final : public Connection {
 public:
  SqliteConnection(sqlite3* db, std::string path)
      : db_(db), path_(std::move(path)), shared_(std::make_shared<Shared>()) {
    sqlite3_set_authorizer(db_, &Authorize, shared_.get());
  }
  // close_v2 defers the close until every statement is finalized, so the
  // order in which owners go away does not matter.
  ~SqliteConnection() override { sqlite3_close_v2(db_); }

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
    TableUse use;
    sqlite3_stmt* stmt = nullptr;
    const char* tail = nullptr;
    shared_->collecting = &use;
    const int rc =
        sqlite3_prepare_v3(db_, sql.data(), static_cast<int>(sql.size()),
                           SQLITE_PREPARE_PERSISTENT, &stmt, &tail);
    shared_->collecting = nullptr;
    if (rc != SQLITE_OK) {
      SetError(db_, rc, err);
      sqlite3_finalize(stmt);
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
    return std::make_unique<SqliteStatement>(db_, stmt, std::move(use), shared_);
  }

  bool ExecuteScript(std::string_view sql, ErrorState& err) override {
    const std::string text(sql);
    char* message = nullptr;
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

  bool Begin(ErrorState& err) override {
    // Takes the write lock at once, so a run never fails half-way for
    // want of it.
    return ExecuteScript("BEGIN IMMEDIATE", err);
  }
  bool Commit(ErrorState& err) override { return ExecuteScript("COMMIT", err); }
  bool Rollback(ErrorState& err) override {
    return ExecuteScript("ROLLBACK", err);
  }

  std::string Describe() const override { return path_; }

  const ChangeClock& changes() const override { return shared_->clock; }

  bool SkipChecks(bool skip, ErrorState& err) override {
    if (!ExecuteScript(skip ? "PRAGMA ignore_check_constraints = ON"
                            : "PRAGMA ignore_check_constraints = OFF",
                       err)) {
      return false;
    }
    checks_skipped_ = skip;
    return true;
  }
  bool checks_skipped() const override { return checks_skipped_; }

 private:
  sqlite3* db_;
  std::string path_;
  std::shared_ptr<Shared> shared_;
  bool checks_skipped_ = false;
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
  if (rc != SQLITE_DONE) SetError(db, rc, err);
  sqlite3_finalize(stmt);
  return rc == SQLITE_DONE;
}

bool Configure(sqlite3* db, ErrorState& err) {
  sqlite3_extended_result_codes(db, 1);
  sqlite3_busy_timeout(db, kBusyTimeoutMs);
  sqlite3_db_config(db, SQLITE_DBCONFIG_DEFENSIVE, 1, nullptr);
  sqlite3_db_config(db, SQLITE_DBCONFIG_ENABLE_LOAD_EXTENSION, 0, nullptr);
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
  int rc = sqlite3_open_v2(name.c_str(), &db,
                           SQLITE_OPEN_READWRITE | SQLITE_OPEN_EXRESCODE,
                           nullptr);
  bool ok = rc == SQLITE_OK;
  if (!ok) {
    SetError(db, rc, err);
    if (err.driver_text == err.text) err.driver_text += ": " + file;
  } else {
    ok = Configure(db, err);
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
