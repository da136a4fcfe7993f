// SqliteWriteBehind: the adds to one table of a SQLite connection, made by a
// thread of their own while the caller goes on with its work, so that a
// run's inserts and the rest of the run take turns no longer.
//
// The thread inserts many rows with one statement: where the connection
// shows the chunk as a table (sqlite_chunk_table.h), kSliceRows of them at
// a time by one INSERT ... SELECT from it, no value bound one by one;
// otherwise kRowsPerInsert to an INSERT ... VALUES, the rows left over at
// the end one to a statement. The rows of one statement go in through one
// cursor, which stays on the row just added, so that where the table's key
// grows, as a run's record numbers do, no row's place is searched for from
// the table's root.
//
// The connection is SQLite's serialized kind: every call on it from either
// thread holds its mutex, so statements never run at once. The owner's
// statements take their turn (Turn) between two of the thread's
// statements, so that they wait for one of them at most.
//
// Rows are copied into chunks of kChunkRows rows, each a block of cells
// (a number, or a text's place) and one buffer of the texts, where a text
// equal to the one above it in its column is kept once. A full chunk is
// queued for the thread and the caller goes on filling another, so the two
// wake each other only when one has run out of work: the caller waits when
// kChunks chunks are filled and not yet in the table, which bounds the
// memory held. The thread only binds, steps and resets its own insert, and
// it blocks every signal, so that signals keep reaching the thread that
// handles them. Where no thread can start, the rows go in on the caller's
// thread as each chunk is handed over.
//
// The caller must have checked every row against the table's rules: a row
// the table refuses ends the adds, and every call after it fails with that
// row's error until the adds are abandoned.
#pragma once

#include <sqlite3.h>

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "host/db/connection.h"
#include "host/db/sqlite/sqlite_chunk_table.h"

namespace zorve::host {

class SqliteWriteBehind {
 public:
  static constexpr std::size_t kChunkRows = 1024;
  static constexpr std::size_t kChunks = 4;
  static constexpr std::size_t kRowsPerInsert = 64;
  static constexpr std::size_t kSliceRows = 128;

  // `insert` adds one row of `columns` values, bound in order, to the
  // table; `many` (may be null) adds `rows` rows so. Both are owned from
  // now on.
  SqliteWriteBehind(sqlite3* db, sqlite3_stmt* insert, sqlite3_stmt* many,
                    std::size_t rows, std::size_t columns);
  // The rows a chunk table registered for FromShown is to show.
  const sqlite::ChunkRows* shown() const { return &shown_; }
  // Before the first Add: `from_shown` (owned from now on) adds every row
  // shown() points to when it steps, from the chunk table `name` (which
  // must outlive this). Prepared by the legacy sqlite3_prepare(), it fails
  // instead of being prepared again by SQLite when it expires (the name it
  // reads could be a table's by then); it is prepared again here while
  // the name is still no table's, else the adds go on with `many` and
  // `insert`.
  void FromShown(sqlite3_stmt* from_shown, const char* name) {
    from_shown_ = from_shown;
    shown_name_ = name;
  }
  // Abandons what is queued and stops the thread.
  ~SqliteWriteBehind();
  SqliteWriteBehind(const SqliteWriteBehind&) = delete;
  SqliteWriteBehind& operator=(const SqliteWriteBehind&) = delete;

  // Queues a copy of `row`. False (with `err`) once a row has failed.
  bool Add(std::span<const Value> row, ErrorState& err);
  // Returns when every row queued is in the table. False (with the first
  // failure) when one failed.
  bool Drain(ErrorState& err);
  // Drops the rows not in the table yet and waits until the thread is idle.
  void Abandon();
  // The first failure, kept until Abandon.
  bool Failed(ErrorState& err) const;

  // The connection for the owner's calls for as long as it lives: the
  // thread stops after its current row (`behind` may be null: no thread).
  class Turn {
   public:
    Turn(SqliteWriteBehind* behind, sqlite3* db);
    ~Turn();
    Turn(const Turn&) = delete;
    Turn& operator=(const Turn&) = delete;

   private:
    SqliteWriteBehind* behind_;
    sqlite3_mutex* mutex_ = nullptr;
  };

 private:
  using Cell = sqlite::ChunkCell;
  struct Chunk {
    std::vector<Cell> cells;  // rows * columns, row after row
    std::string texts;
    std::size_t rows = 0;
  };

  // The owner's chunk to fill: an empty one, made when fewer than kChunks
  // are, else waited for.
  void TakeChunk();
  void Hand();  // queues the chunk being filled (it makes nothing)
  void Loop();
  void Insert(const Chunk& chunk);
  // Binds and steps `stmt` with the `rows` rows of `chunk` from `first`;
  // SQLite's code.
  int InsertRows(sqlite3_stmt* stmt, const Chunk& chunk, std::size_t first,
                 std::size_t rows);
  // Steps from_shown_ over `rows` rows of `chunk` from `first`; SQLite's
  // code. SQLITE_SCHEMA when it had expired: nothing was inserted, and
  // from_shown_ is prepared again, or null.
  int InsertShown(const Chunk& chunk, std::size_t first, std::size_t rows);
  // Under mutex_: the queued chunks go back empty.
  void DropQueued();

  sqlite3* db_;
  sqlite3_stmt* insert_;
  sqlite3_stmt* many_;
  sqlite3_stmt* from_shown_ = nullptr;
  sqlite::ChunkRows shown_;  // the thread's, while from_shown_ steps
  const char* shown_name_ = nullptr;
  bool prepared_again_ = false;  // since from_shown_ last inserted
  const std::size_t many_rows_;
  const std::size_t columns_;

  std::vector<std::unique_ptr<Chunk>> chunks_;  // every chunk, owned
  Chunk* filling_ = nullptr;  // the owner's, rows queued since the last hand-over

  mutable std::mutex mutex_;
  std::condition_variable to_thread_;  // a chunk queued, or stop_
  std::condition_variable to_owner_;   // a chunk emptied, or the queue done
  std::deque<Chunk*> queued_;  // for the thread, in order; the first while it inserts it
  std::vector<Chunk*> empty_;  // for the owner to fill
  bool inserting_ = false;     // the thread holds queued_.front()
  bool thread_waits_ = false;  // the thread sleeps on to_thread_
  bool owner_waits_ = false;   // the owner sleeps on to_owner_
  bool stop_ = false;
  // Read without the mutex: by the thread between rows, by the owner at
  // every row.
  std::atomic<bool> drop_{false};
  std::atomic<bool> failed_{false};
  // The owner's turns waiting for the connection or holding it: the
  // thread waits for none while any is.
  std::atomic<int> wanted_{0};
  std::optional<ErrorState> failure_;
  std::thread thread_;
  // The thread could not start: each chunk is inserted as it is handed.
  bool no_thread_ = false;
};

}  // namespace zorve::host
