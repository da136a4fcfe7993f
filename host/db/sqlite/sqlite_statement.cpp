#include "host/db/sqlite/sqlite_statement.h"

#include <sqlite3.h>

#include <cstring>
#include <string>
#include <vector>

#include "host/db/sqlite/sqlite_call.h"
#include "host/db/sqlite/sqlite_shared_state.h"

namespace zorve::host::sqlite {

namespace {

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

}  // namespace

std::unique_ptr<Statement> NewSqliteStatement(sqlite3* db, sqlite3_stmt* stmt, TableUse use,
                                              std::shared_ptr<Shared> shared,
                                              std::shared_ptr<TransactionWatch> watch) {
  return std::make_unique<SqliteStatement>(db, stmt, std::move(use), std::move(shared),
                                           std::move(watch));
}

}  // namespace zorve::host::sqlite
