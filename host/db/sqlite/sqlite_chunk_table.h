// The rows of a chunk held in memory seen by SQLite as a table: an
// eponymous virtual table of one connection (a module registered on it,
// nothing in any schema), so that one INSERT ... SELECT from it adds a
// chunk's rows with SQLite's own insert loop, no value bound one by one.
//
// The table's columns are c0, c1, ...; it shows, in order, the rows the
// ChunkRows it was registered with points to while its statement steps
// (its owner keeps it empty otherwise, so that another statement naming
// the table reads no row). Usable only in a statement prepared on that
// connection (not in a view or trigger of the database).
#pragma once

#include <cstddef>
#include <cstdint>

struct sqlite3;

namespace zorve::host::sqlite {

// One value of a row: null, a real, a whole number, or a text of `size`
// bytes at `at` in its chunk's texts.
struct ChunkCell {
  enum class Kind : std::uint8_t { kNull, kReal, kWhole, kText };
  Kind kind = Kind::kNull;
  std::uint32_t size = 0;
  union {
    double real;
    std::int64_t whole;
    std::size_t at;
  };
  ChunkCell() : whole(0) {}
};

// `rows` rows of the table's columns, row after row, from `cells`, their
// texts in `texts`.
struct ChunkRows {
  const ChunkCell* cells = nullptr;
  const char* texts = nullptr;
  std::size_t rows = 0;
};

// Registers the table `name` of `columns` columns on `db`, showing
// `*shown`, which must outlive the registration. False when SQLite would
// not register it, or when a table or view of that name (any case) is in
// one of the connection's schemas, temporary and attached ones included,
// which the name would find first.
bool RegisterChunkTable(sqlite3* db, const char* name, std::size_t columns,
                        const ChunkRows* shown);
// Whether a table or view named `name` (any case) is in one of `db`'s
// schemas; true when that cannot be told.
bool ChunkTableNameTaken(sqlite3* db, const char* name);
// Drops the registration of `name` on `db`.
void DropChunkTable(sqlite3* db, const char* name);

}  // namespace zorve::host::sqlite
