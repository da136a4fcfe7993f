#include "host/db/sqlite/sqlite_write_behind.h"

#include "host/db/signal_free_thread.h"
#include "host/db/sqlite/sqlite_call.h"

namespace zorve::host {


SqliteWriteBehind::SqliteWriteBehind(sqlite3* db, sqlite3_stmt* insert,
                                     sqlite3_stmt* many, std::size_t rows,
                                     std::size_t columns)
    : db_(db),
      insert_(insert),
      many_(many),
      many_rows_(many != nullptr ? rows : 1),
      columns_(columns) {}

SqliteWriteBehind::~SqliteWriteBehind() {
  Abandon();
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stop_ = true;
  }
  changed_.notify_all();
  if (thread_.joinable()) thread_.join();
  sqlite3_finalize(insert_);
  sqlite3_finalize(many_);
}

bool SqliteWriteBehind::Failed(ErrorState& err) const {
  if (!failed_.load(std::memory_order_acquire)) return false;
  std::lock_guard<std::mutex> lock(mutex_);
  if (!failure_) return false;
  err = *failure_;
  return true;
}

bool SqliteWriteBehind::Add(std::span<const Value> row, ErrorState& err) {
  if (Failed(err)) return false;
  const std::size_t at = filling_rows_ * columns_;
  if (filling_.size() < at + columns_) filling_.resize(at + columns_);
  for (std::size_t i = 0; i < columns_; ++i) {
    // Assigning into a slot that held a text reuses its storage.
    const Value& v = i < row.size() ? row[i] : Value{};
    Value& slot = filling_[at + i];
    if (const auto* s = std::get_if<std::string>(&v); s && slot.index() == 1) {
      std::get<std::string>(slot).assign(*s);
    } else {
      slot = v;
    }
  }
  if (++filling_rows_ == kChunkRows) Hand();
  err.clear();
  return true;
}

void SqliteWriteBehind::Hand() {
  std::unique_lock<std::mutex> lock(mutex_);
  changed_.wait(lock, [this] { return !busy_; });
  if (failure_) {
    filling_rows_ = 0;
    return;
  }
  std::swap(filling_, handed_);
  handed_rows_ = filling_rows_;
  filling_rows_ = 0;
  busy_ = true;
  if (!thread_.joinable() && !no_thread_ &&
      !StartSignalFreeThread(thread_, [this] { Loop(); }))
    no_thread_ = true;
  if (no_thread_) {
    // No thread could start: the chunk goes in now, on the caller's
    // thread, as on the plain path.
    const std::size_t rows = handed_rows_;
    lock.unlock();
    Insert(rows);
    lock.lock();
    busy_ = false;
    return;
  }
  lock.unlock();
  changed_.notify_all();
}

bool SqliteWriteBehind::Drain(ErrorState& err) {
  if (filling_rows_ > 0) Hand();
  std::unique_lock<std::mutex> lock(mutex_);
  changed_.wait(lock, [this] { return !busy_; });
  if (failure_) {
    err = *failure_;
    return false;
  }
  err.clear();
  return true;
}

void SqliteWriteBehind::Abandon() {
  filling_rows_ = 0;
  std::unique_lock<std::mutex> lock(mutex_);
  drop_ = true;
  changed_.wait(lock, [this] { return !busy_; });
  drop_ = false;
  failure_.reset();
  failed_ = false;
}

void SqliteWriteBehind::Loop() {
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    changed_.wait(lock, [this] { return busy_ || stop_; });
    if (!busy_) return;
    const std::size_t rows = handed_rows_;
    lock.unlock();
    Insert(rows);
    lock.lock();
    busy_ = false;
    changed_.notify_all();
  }
}

SqliteWriteBehind::Turn::Turn(SqliteWriteBehind* behind, sqlite3* db)
    : behind_(behind) {
  if (behind_ == nullptr) return;
  mutex_ = sqlite3_db_mutex(db);
  behind_->wanted_.fetch_add(1);
  // The thread lets go after the row it is inserting, a few microseconds:
  // waiting for that without sleeping spares two switches of thread.
  for (int tries = 0; tries < 4096; ++tries) {
    if (sqlite3_mutex_try(mutex_) == SQLITE_OK) return;
    std::this_thread::yield();
  }
  sqlite3_mutex_enter(mutex_);
}

SqliteWriteBehind::Turn::~Turn() {
  if (mutex_ == nullptr) return;
  sqlite3_mutex_leave(mutex_);
  behind_->wanted_.fetch_sub(1);
}

int SqliteWriteBehind::InsertRows(sqlite3_stmt* stmt, std::size_t first,
                                  std::size_t rows) {
  const Value* values = handed_.data() + first * columns_;
  const std::size_t n = rows * columns_;
  int rc = SQLITE_OK;
  for (std::size_t i = 0; i < n && rc == SQLITE_OK; ++i)
    // The chunk holding the texts stays untouched until the rows are in.
    rc = BindSqliteValue(stmt, static_cast<int>(i + 1), values[i], SQLITE_STATIC);
  if (rc == SQLITE_OK) rc = sqlite3_step(stmt);
  return rc;
}

void SqliteWriteBehind::Insert(std::size_t rows) {
  // The connection's mutex is held from statement to statement, and let go
  // whenever the owner wants its turn, or after a few statements to look
  // for Abandon.
  constexpr std::size_t kStatementsHeld = 4;
  sqlite3_mutex* db_mutex = sqlite3_db_mutex(db_);
  std::size_t first = 0;
  while (first < rows) {
    if (drop_.load(std::memory_order_relaxed)) return;
    sqlite3_mutex_enter(db_mutex);
    for (std::size_t s = 0; s < kStatementsHeld && first < rows; ++s) {
      if (wanted_.load(std::memory_order_relaxed) > 0) {
        sqlite3_mutex_leave(db_mutex);
        while (wanted_.load(std::memory_order_relaxed) > 0) std::this_thread::yield();
        sqlite3_mutex_enter(db_mutex);
      }
      const bool many = many_ != nullptr && rows - first >= many_rows_;
      sqlite3_stmt* stmt = many ? many_ : insert_;
      const std::size_t count = many ? many_rows_ : 1;
      const int rc = InsertRows(stmt, first, count);
      if (rc != SQLITE_DONE && rc != SQLITE_OK) {
        ErrorState err;
        SetSqliteError(db_, rc, err);
        sqlite3_reset(stmt);
        sqlite3_mutex_leave(db_mutex);
        std::lock_guard<std::mutex> lock(mutex_);
        failure_ = std::move(err);
        failed_.store(true, std::memory_order_release);
        return;
      }
      sqlite3_reset(stmt);
      first += count;
    }
    sqlite3_mutex_leave(db_mutex);
  }
}

}  // namespace zorve::host
