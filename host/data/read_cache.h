// ReadCache: rows the data layer read, served again while they are exact.
//
// An entry holds the rows that one statement gave for one key (the text of
// a pass-through query, or a fetch by key and the key's values), each as
// the record buffer they filled, and the tables (upper case) the rows came
// from. It is served only while the connection's change clock says that
// none of those tables, and nothing at all, has changed since the rows were
// read; an entry found stale is dropped. The least recently used entries go
// when the bytes held would pass the cap.
#pragma once

#include <cstddef>
#include <cstdint>
#include <list>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "host/db/change_clock.h"

namespace zorve::host {

class ReadCache {
 public:
  static constexpr std::size_t kDefaultCapBytes = std::size_t{8} << 20;

  explicit ReadCache(const ChangeClock& clock,
                     std::size_t cap_bytes = kDefaultCapBytes)
      : clock_(clock), cap_(cap_bytes) {}

  ReadCache(const ReadCache&) = delete;
  ReadCache& operator=(const ReadCache&) = delete;

  const ChangeClock& clock() const { return clock_; }

  using Rows = std::shared_ptr<const std::vector<std::string>>;

  // The rows stored under `key` while exact; null otherwise.
  Rows Find(std::string_view key);

  // Stores `rows`, read from `tables` at clock time `read_at`, under `key`
  // (replacing what it held), unless they may have changed since or would
  // take more than a quarter of the cap.
  void Store(std::string key, const std::vector<std::string>& tables,
             std::uint64_t read_at, std::vector<std::string> rows);

  // Drops what `key` holds, if anything.
  void Drop(std::string_view key);

  // Whether `key` was asked about before (its hash, among the last few
  // thousand keys asked about): rows read once and never again, such as
  // each employee's, are not worth keeping, so a fetch's row is kept from
  // its second read on.
  bool SeenBefore(std::string_view key);

  std::size_t bytes() const { return bytes_; }
  std::size_t entries() const { return lru_.size(); }

 private:
  struct Entry {
    std::string key;
    std::vector<std::string> tables;
    std::uint64_t read_at;
    Rows rows;
    std::size_t bytes;
  };
  using List = std::list<Entry>;

  void Erase(List::iterator it);

  const ChangeClock& clock_;
  const std::size_t cap_;
  std::size_t bytes_ = 0;
  List lru_;  // most recently used first
  static constexpr std::size_t kSeenSlots = 4096;
  std::vector<std::size_t> seen_ = std::vector<std::size_t>(kSeenSlots);
  std::unordered_map<std::string_view, List::iterator> by_key_;
};

}  // namespace zorve::host
