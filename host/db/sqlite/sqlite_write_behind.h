// SqliteWriteBehind: the adds to one table of a SQLite connection, made by a
// thread of their own while the caller goes on with its work, so that a
// run's inserts and the rest of the run take turns no longer.
//
// The thread inserts many rows with one statement (kRowsPerInsert): the
// rows of one statement go in through one cursor, which stays on the row
// just added, so that where the table's key grows, as a run's record
// numbers do, no row's place is searched for from the table's root. The
// rows left over at the end go one to a statement.
//
// The connection is SQLite's serialized kind: every call on it from either
// thread holds its mutex, so statements never run at once. The owner's
// statements take their turn (Turn) between two of the thread's
// statements, so that they wait for one of them at most. Rows are handed
// over in chunks; a full chunk waits for the thread to finish the previous
// one, which bounds the memory held. The thread only binds, steps and
// resets its own insert, and it blocks every signal, so that signals keep
// reaching the thread that handles them. Where no thread can start, the
// rows go in on the caller's thread as each chunk is handed over.
//
// The caller must have checked every row against the table's rules: a row
// the table refuses ends the adds, and every call after it fails with that
// row's error until the adds are abandoned.
#pragma once

#include <sqlite3.h>

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <optional>
#include <span>
#include <thread>
#include <vector>

#include "host/db/connection.h"

namespace zorve::host {

class SqliteWriteBehind {
 public:
  static constexpr std::size_t kChunkRows = 512;
  static constexpr std::size_t kRowsPerInsert = 64;

  // `insert` adds one row of `columns` values, bound in order, to the
  // table; `many` (may be null) adds `rows` rows so. Both are owned from
  // now on.
  SqliteWriteBehind(sqlite3* db, sqlite3_stmt* insert, sqlite3_stmt* many,
                    std::size_t rows, std::size_t columns);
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
  void Hand();  // hands the rows being filled to the thread
  void Loop();
  void Insert(std::size_t rows);
  // Binds and steps `stmt` with the `rows` rows from `first`; SQLite's code.
  int InsertRows(sqlite3_stmt* stmt, std::size_t first, std::size_t rows);

  sqlite3* db_;
  sqlite3_stmt* insert_;
  sqlite3_stmt* many_;
  const std::size_t many_rows_;
  const std::size_t columns_;

  std::vector<Value> filling_;  // rows queued since the last hand-over
  std::size_t filling_rows_ = 0;

  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<Value> handed_;  // the thread's chunk, while busy_
  std::size_t handed_rows_ = 0;
  bool busy_ = false;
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
