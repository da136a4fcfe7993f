// ReadAhead: whether a table's fetches by key walk it in key order, and how
// many rows to read at once while they do.
//
// The table tells it every fetch's key (a one-column text key, compared
// byte by byte: code-point order, the database's order of key texts) in the
// order the fetches come. Once kRun fetches in a row have had ascending
// keys, a fetch that misses the cache past the last block read is told to
// read a block: that many rows from its key on, in key order, each kept as
// the result of the fetch of its own key. The fetches a block serves (the
// one that read it included) are its use; a fetch that misses inside the
// block is fetched alone (its key has no row), unless the block's rows may
// have changed since they were read. The next block is twice as large (up
// to kMaxRows) when at least a quarter of the last one was used, half as
// large (down to kMinRows) when less than a sixteenth was, and reading
// ahead stops when the block served nothing but the fetch that read it
// (for a block a change dropped before its use: when the one before it
// fared the same), until the keys ascend kRun times in a row again. A fetch in random key
// order reads nothing ahead: kRun ascending keys in a row come once in
// (kRun + 1)! fetches.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace zorve::host {

class ReadAhead {
 public:
  static constexpr int kRun = 8;
  static constexpr std::size_t kMinRows = 16;
  static constexpr std::size_t kMaxRows = 1024;

  // A fetch of `key` is about to be looked up.
  void Fetching(std::string_view key);
  // The fetch told last was served from the cache.
  void Served();
  // How many rows the fetch told last, which missed the cache, reads from
  // its key on; 0: it is fetched alone. `block_exact`: no change since the
  // last block was read could have touched its rows.
  std::size_t RowsToRead(bool block_exact);
  // The block was read: `rows` rows kept, the last of them with key `last`;
  // `to_end`: the table has no row after them.
  void BlockRead(std::size_t rows, std::string_view last, bool to_end);

 private:
  bool InBlock() const;

  std::string last_key_;
  bool any_key_ = false;
  int ascending_ = 0;
  std::size_t limit_ = kMinRows;
  // The last block read: its rows kept, how many were used, its last key.
  std::size_t block_rows_ = 0;
  std::size_t block_used_ = 0;
  std::string block_end_;
  bool block_to_end_ = false;
  bool block_open_ = false;
  int dropped_unused_ = 0;  // blocks in a row changed before any use
};

}  // namespace zorve::host
