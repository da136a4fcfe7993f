#include "host/db/sqlite/sqlite_write_behind.h"

#include <algorithm>
#include <cstring>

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
      columns_(columns) {
  chunks_.reserve(kChunks);
  empty_.reserve(kChunks);
}

SqliteWriteBehind::~SqliteWriteBehind() {
  Abandon();
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stop_ = true;
  }
  to_thread_.notify_all();
  if (thread_.joinable()) thread_.join();
  sqlite3_finalize(insert_);
  sqlite3_finalize(many_);
  sqlite3_finalize(from_shown_);
}

bool SqliteWriteBehind::Failed(ErrorState& err) const {
  // The atomic flag spares the mutex for each added row as long as nothing has failed.
  if (!failed_.load(std::memory_order_acquire)) return false;
  std::lock_guard<std::mutex> lock(mutex_);
  if (!failure_) return false;
  err = *failure_;
  return true;
}

bool SqliteWriteBehind::Add(std::span<const Value> row, ErrorState& err) {
  if (Failed(err)) return false;
  if (filling_ == nullptr) TakeChunk();
  Chunk& c = *filling_;
  Cell* cells = c.cells.data() + c.rows * columns_;
  const Cell* above = c.rows > 0 ? cells - columns_ : nullptr;
  for (std::size_t i = 0; i < columns_; ++i) {
    Cell& cell = cells[i];
    const Value* v = i < row.size() ? &row[i] : nullptr;
    if (v == nullptr || std::holds_alternative<std::monostate>(*v)) {
      cell.kind = Cell::Kind::kNull;
    } else if (const auto* s = std::get_if<std::string>(v)) {
      cell.kind = Cell::Kind::kText;
      cell.size = static_cast<std::uint32_t>(s->size());
      // A text equal to the one above it in its column is kept once.
      if (above != nullptr && above[i].kind == Cell::Kind::kText &&
          above[i].size == cell.size &&
          std::memcmp(c.texts.data() + above[i].at, s->data(), s->size()) == 0) {
        cell.at = above[i].at;
      } else {
        cell.at = c.texts.size();
        c.texts.append(*s);
      }
    } else if (const auto* d = std::get_if<double>(v)) {
      cell.kind = Cell::Kind::kReal;
      cell.real = *d;
    } else {
      cell.kind = Cell::Kind::kWhole;
      cell.whole = std::get<std::int64_t>(*v);
    }
  }
  if (++c.rows == kChunkRows) Hand();
  err.clear();
  return true;
}

void SqliteWriteBehind::TakeChunk() {
  std::unique_lock<std::mutex> lock(mutex_);
  if (empty_.empty() && chunks_.size() < kChunks) {
    // The chunks are made as they are first needed. One that cannot be
    // made leaves everything as it was.
    lock.unlock();
    auto made = std::make_unique<Chunk>();
    made->cells.resize(kChunkRows * columns_);
    lock.lock();
    chunks_.push_back(std::move(made));
    filling_ = chunks_.back().get();
    return;
  }
  owner_waits_ = true;
  to_owner_.wait(lock, [this] { return !empty_.empty(); });
  owner_waits_ = false;
  filling_ = empty_.back();
  empty_.pop_back();
}

void SqliteWriteBehind::Hand() {
  std::unique_lock<std::mutex> lock(mutex_);
  if (failure_) {
    filling_->rows = 0;
    filling_->texts.clear();
    return;
  }
  queued_.push_back(filling_);
  filling_ = nullptr;
  if (!thread_.joinable() && !no_thread_ &&
      !StartSignalFreeThread(thread_, [this] { Loop(); }))
    no_thread_ = true;
  if (no_thread_) {
    // No thread could start: the chunk goes in now, on the caller's
    // thread, as on the plain path.
    Chunk* chunk = queued_.front();
    inserting_ = true;
    lock.unlock();
    if (!drop_.load(std::memory_order_relaxed)) Insert(*chunk);
    lock.lock();
    inserting_ = false;
    queued_.pop_front();
    chunk->rows = 0;
    chunk->texts.clear();
    filling_ = chunk;
    return;
  }
  if (thread_waits_) to_thread_.notify_one();
}

bool SqliteWriteBehind::Drain(ErrorState& err) {
  if (filling_ != nullptr && filling_->rows > 0) Hand();
  std::unique_lock<std::mutex> lock(mutex_);
  owner_waits_ = true;
  to_owner_.wait(lock, [this] { return queued_.empty(); });
  owner_waits_ = false;
  if (failure_) {
    err = *failure_;
    return false;
  }
  err.clear();
  return true;
}

void SqliteWriteBehind::DropQueued() {
  // The chunk being inserted stays the thread's until it lets go of it.
  while (queued_.size() > (inserting_ ? 1u : 0u)) {
    Chunk* chunk = queued_.back();
    queued_.pop_back();
    chunk->rows = 0;
    chunk->texts.clear();
    empty_.push_back(chunk);
  }
}

void SqliteWriteBehind::Abandon() {
  if (filling_ != nullptr) {
    filling_->rows = 0;
    filling_->texts.clear();
  }
  std::unique_lock<std::mutex> lock(mutex_);
  drop_ = true;
  DropQueued();
  owner_waits_ = true;
  to_owner_.wait(lock, [this] { return queued_.empty(); });
  owner_waits_ = false;
  drop_ = false;
  failure_.reset();
  failed_ = false;
}

void SqliteWriteBehind::Loop() {
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    thread_waits_ = true;
    to_thread_.wait(lock, [this] { return !queued_.empty() || stop_; });
    thread_waits_ = false;
    if (queued_.empty()) return;
    Chunk* chunk = queued_.front();
    inserting_ = true;
    // After a failure the rows queued are dropped, not inserted.
    const bool insert = !failure_;
    lock.unlock();
    if (insert) Insert(*chunk);
    lock.lock();
    inserting_ = false;
    queued_.pop_front();
    chunk->rows = 0;
    chunk->texts.clear();
    empty_.push_back(chunk);
    if (failure_) DropQueued();
    if (owner_waits_) to_owner_.notify_one();
  }
}

SqliteWriteBehind::Turn::Turn(SqliteWriteBehind* behind, sqlite3* db)
    : behind_(behind) {
  if (behind_ == nullptr) return;
  mutex_ = sqlite3_db_mutex(db);
  // Raised before the first try, so that the thread sees the request and lets go between two
  // statements.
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
  // The mutex is free before the thread is told to stop yielding.
  sqlite3_mutex_leave(mutex_);
  behind_->wanted_.fetch_sub(1);
}

int SqliteWriteBehind::InsertRows(sqlite3_stmt* stmt, const Chunk& chunk,
                                  std::size_t first, std::size_t rows) {
  const Cell* cells = chunk.cells.data() + first * columns_;
  const char* texts = chunk.texts.data();
  const int n = static_cast<int>(rows * columns_);
  int rc = SQLITE_OK;
  for (int i = 0; i < n && rc == SQLITE_OK; ++i) {
    const Cell& c = cells[i];
    switch (c.kind) {
      case Cell::Kind::kText:
        // The chunk holding the texts stays untouched until the rows are in.
        rc = sqlite3_bind_text64(stmt, i + 1, texts + c.at, c.size, SQLITE_STATIC,
                                 SQLITE_UTF8);
        break;
      case Cell::Kind::kReal:
        rc = sqlite3_bind_double(stmt, i + 1, c.real);
        break;
      case Cell::Kind::kWhole:
        rc = sqlite3_bind_int64(stmt, i + 1, c.whole);
        break;
      case Cell::Kind::kNull:
        rc = sqlite3_bind_null(stmt, i + 1);
        break;
    }
  }
  if (rc == SQLITE_OK) rc = sqlite3_step(stmt);
  return rc;
}

int SqliteWriteBehind::InsertShown(const Chunk& chunk, std::size_t first,
                                   std::size_t rows) {
  shown_.cells = chunk.cells.data() + first * columns_;
  shown_.texts = chunk.texts.data();
  shown_.rows = rows;
  const int rc = sqlite3_step(from_shown_);
  // Empty again before the connection is let go: any other statement that
  // names the table (a query of the operator's) reads no row, never a
  // chunk the run is filling.
  shown_ = sqlite::ChunkRows{};
  if (rc == SQLITE_DONE) {
    sqlite3_reset(from_shown_);
    prepared_again_ = false;
    return rc;
  }
  // Prepared by the legacy interface: the step tells SQLITE_ERROR, the
  // reset the cause.
  const int cause = sqlite3_reset(from_shown_);
  if (cause == SQLITE_SCHEMA) {
    // The statement expired (the schema changed, or a setting such as the
    // CHECKs' pragma did): nothing was inserted. It is prepared again, once
    // in a row, while its name is still no table's; otherwise the rows go
    // in bound.
    const std::string sql = sqlite3_sql(from_shown_);
    sqlite3_finalize(from_shown_);
    from_shown_ = nullptr;
    if (!prepared_again_ && !sqlite::ChunkTableNameTaken(db_, shown_name_) &&
        sqlite3_prepare(db_, sql.c_str(), -1, &from_shown_, nullptr) != SQLITE_OK) {
      sqlite3_finalize(from_shown_);
      from_shown_ = nullptr;
    }
    prepared_again_ = true;
  }
  return cause == SQLITE_OK ? rc : cause;
}

void SqliteWriteBehind::Insert(const Chunk& chunk) {
  // The connection's mutex is held from statement to statement, and let go
  // whenever the owner wants its turn, or after a few statements to look
  // for Abandon.
  constexpr std::size_t kStatementsHeld = 4;
  sqlite3_mutex* db_mutex = sqlite3_db_mutex(db_);
  const std::size_t rows = chunk.rows;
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
      std::size_t count;
      int rc;
      sqlite3_stmt* stmt = nullptr;
      if (from_shown_ != nullptr) {
        count = std::min(kSliceRows, rows - first);
        rc = InsertShown(chunk, first, count);
        // The same rows again when the statement had expired.
        if (rc == SQLITE_SCHEMA) continue;
      } else {
        const bool many = many_ != nullptr && rows - first >= many_rows_;
        stmt = many ? many_ : insert_;
        count = many ? many_rows_ : 1;
        rc = InsertRows(stmt, chunk, first, count);
      }
      if (rc != SQLITE_DONE && rc != SQLITE_OK) {
        ErrorState err;
        SetSqliteError(db_, rc, err);
        if (stmt != nullptr) sqlite3_reset(stmt);
        {
          // Told before the connection is let go: no statement of the
          // owner's runs between the failed insert and its failure (it
          // would see the connection's state after the insert as if it
          // had gone in, its count of changes among it).
          std::lock_guard<std::mutex> lock(mutex_);
          failure_ = std::move(err);
          failed_.store(true, std::memory_order_release);
        }
        sqlite3_mutex_leave(db_mutex);
        return;
      }
      if (stmt != nullptr) sqlite3_reset(stmt);
      first += count;
    }
    sqlite3_mutex_leave(db_mutex);
  }
}

}  // namespace zorve::host
