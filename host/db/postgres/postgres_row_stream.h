// RowStream: the rows of a built query read one at a time as the caller
// steps through them (libpq's single-row mode), so that the client never
// holds the whole result of a large one (Session::StartRows).
//
// Only one query at a time can send its rows over a connection. When
// anything else needs the connection while a stream's rows still come
// (another statement, a COPY, commit or rollback), the rest of them is read
// into memory first, compactly, with the error that ended them if any, and
// the stream goes on from there: every statement's rows stay exact.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "contracts/table.h"
#include "host/db/postgres/postgres_session.h"

namespace zorve::host::pg {

struct RowStream {
  // Its rows still come from the connection (Session knows it as the one).
  bool live = false;
  // The current row as the connection sent it; null once the rows come
  // from memory (or before the first one).
  Result row;
  // The first row came with the start: the first step only moves to it.
  bool first = false;
  // What the query ran inside, for undoing it after a failure.
  PGTransactionStatusType before = PQTRANS_IDLE;
  bool guarded = false;
  // Rows read into memory ahead of the caller: each cell's start in
  // `text`, and its length (-1: NULL), `columns` cells a row.
  struct Cell {
    std::size_t at;
    int length;
  };
  std::string text;
  std::vector<Cell> cells;
  int columns = 0;
  std::size_t next = 0;  // the cell that begins the next row in memory
  std::size_t current = 0;  // the cell that begins the current row in memory
  bool in_memory = false;   // the current row is in memory
  // The failure that ended the rows read into memory, reported after them.
  std::optional<ErrorState> failure;

  // The current row's cell `i`: false for NULL (or no such cell).
  bool At(int i, std::string_view& value) const;
  void Clear();
};

}  // namespace zorve::host::pg
