// Queue: an in-memory ordered list of fixed entries with one entry buffer.
//
// The queue object is itself the entry buffer (it derives from Entry), so a
// caller writes `QOGR.EMPLEADO = ...; QOGR.Insert();`. Entries are kept in
// ascending key order; entries with equal keys stay in the order they were
// inserted. Insert and Find cost O(log n); reading positions in sequence
// costs O(1) each, so a queue of hundreds of thousands of entries is filled
// and walked in time that grows as n log n, and memory grows linearly.
//
// Traits supplies `using Key`, `static Key KeyOf(const Entry&)` and
// `struct Less` (a strict weak order on Key).
#pragma once

#include <cstddef>
#include <iterator>
#include <map>

namespace zorve {

template <class Entry, class Traits>
class Queue : public Entry {
 public:
  using Key = typename Traits::Key;

  // Makes the queue empty; the entry buffer is left as it is.
  void Free() {
    entries_.clear();
    Forget();
  }

  std::size_t Records() const { return entries_.size(); }

  // Reads the entry at `position` (from 1) into the buffer. 0 when it
  // exists; 1 (buffer untouched) when it does not.
  int Get(std::size_t position) {
    if (position < 1 || position > entries_.size()) return 1;
    Seek(position);
    buffer() = cursor_->second;
    last_ = cursor_;
    has_last_ = true;
    return 0;
  }

  // Finds the first entry, in queue order, whose key equals the buffer's and
  // reads it into the buffer. 0 when found; 1 (buffer untouched) when none.
  int Find() {
    auto it = entries_.find(Traits::KeyOf(buffer()));
    if (it == entries_.end()) return 1;
    buffer() = it->second;
    last_ = it;
    has_last_ = true;
    return 0;
  }

  // Inserts the buffer at its place in key order, after any entries with
  // the same key.
  void Insert() {
    entries_.emplace(Traits::KeyOf(buffer()), buffer());
    Forget();
  }

  // Rewrites the entry last read or found with the buffer (moving it if
  // its key changed). 1 when no entry was read or found since the last
  // change of the queue.
  int Put() {
    if (!has_last_) return 1;
    const Key key = Traits::KeyOf(buffer());
    if (!typename Traits::Less{}(key, last_->first) &&
        !typename Traits::Less{}(last_->first, key)) {
      last_->second = buffer();
      return 0;
    }
    entries_.erase(last_);
    last_ = entries_.emplace(key, buffer());
    cursor_position_ = 0;
    return 0;
  }

 private:
  using Map = std::multimap<Key, Entry, typename Traits::Less>;

  Entry& buffer() { return *this; }

  // Drops the remembered positions after a change of the queue.
  void Forget() {
    has_last_ = false;
    cursor_position_ = 0;
  }

  // Moves the cursor to `position`, starting from wherever is nearest: the
  // cursor itself, the first entry or the last.
  void Seek(std::size_t position) {
    const std::size_t n = entries_.size();
    if (cursor_position_ == 0) {
      cursor_ = entries_.begin();
      cursor_position_ = 1;
    }
    const std::size_t from_cursor = position > cursor_position_
                                        ? position - cursor_position_
                                        : cursor_position_ - position;
    if (position - 1 < from_cursor) {
      cursor_ = entries_.begin();
      cursor_position_ = 1;
    } else if (n - position < from_cursor) {
      cursor_ = std::prev(entries_.end());
      cursor_position_ = n;
    }
    std::advance(cursor_, static_cast<std::ptrdiff_t>(position) -
                              static_cast<std::ptrdiff_t>(cursor_position_));
    cursor_position_ = position;
  }

  Map entries_;
  typename Map::iterator cursor_{};
  std::size_t cursor_position_ = 0;  // 0: the cursor is not valid
  typename Map::iterator last_{};
  bool has_last_ = false;
};

}  // namespace zorve
