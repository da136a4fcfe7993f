#include "host/data/read_ahead.h"

#include <algorithm>

namespace zorve::host {

// std::string compares as unsigned bytes: UTF-8 texts in code-point order.
void ReadAhead::Fetching(std::string_view key) {
  if (any_key_) {
    if (key > last_key_) {
      ascending_ = std::min(ascending_ + 1, kRun);
    } else if (key < last_key_) {
      // Walking back: what was read ahead is behind the walk.
      ascending_ = 0;
      block_open_ = false;
      limit_ = kMinRows;
    }
  }
  last_key_.assign(key);
  any_key_ = true;
}

bool ReadAhead::InBlock() const {
  return block_open_ && (block_to_end_ || last_key_ <= block_end_);
}

void ReadAhead::Served() {
  if (InBlock()) ++block_used_;
}

std::size_t ReadAhead::RowsToRead(bool block_exact) {
  if (ascending_ < kRun) return 0;
  if (block_open_) {
    // A key the block has no row for.
    if (block_exact && InBlock()) return 0;
    block_open_ = false;
    // A block dropped by a change soon after it was read is not held
    // against the walk, unless the next one is dropped as soon.
    if (block_used_ <= 1 && (block_exact || ++dropped_unused_ > 1)) {
      ascending_ = 0;
      limit_ = kMinRows;
      dropped_unused_ = 0;
      return 0;
    }
    if (block_used_ > 1) dropped_unused_ = 0;
    if (4 * block_used_ >= block_rows_) {
      limit_ = std::min(2 * limit_, kMaxRows);
    } else if (16 * block_used_ < block_rows_) {
      limit_ = std::max(limit_ / 2, kMinRows);
    }
  }
  return limit_;
}

void ReadAhead::BlockRead(std::size_t rows, std::string_view last, bool to_end) {
  block_open_ = true;
  block_rows_ = rows;
  block_used_ = 0;
  block_end_.assign(last);
  block_to_end_ = to_end;
}

}  // namespace zorve::host
