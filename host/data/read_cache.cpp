#include "host/data/read_cache.h"

#include <functional>
#include <utility>

namespace zorve::host {

namespace {

// What an entry costs besides its texts' bytes: its list and index nodes
// and the shared row list, and each text's own allocation.
constexpr std::size_t kEntryOverhead = 256;
constexpr std::size_t kTextOverhead = sizeof(std::string) + 16;

}  // namespace

ReadCache::Rows ReadCache::Find(std::string_view key) {
  const auto found = by_key_.find(key);
  if (found == by_key_.end()) return nullptr;
  const List::iterator it = found->second;
  if (!clock_.UnchangedSince(it->tables, it->read_at)) {
    Erase(it);
    return nullptr;
  }
  lru_.splice(lru_.begin(), lru_, it);
  return it->rows;
}

void ReadCache::Store(std::string key, const std::vector<std::string>& tables,
                      std::uint64_t read_at, std::vector<std::string> rows) {
  if (!clock_.UnchangedSince(tables, read_at)) return;
  std::size_t bytes = kEntryOverhead + 2 * key.size();
  for (const std::string& t : tables) bytes += t.size() + kTextOverhead;
  for (const std::string& r : rows) bytes += r.size() + kTextOverhead;
  if (bytes > cap_ / 4) return;
  if (const auto old = by_key_.find(key); old != by_key_.end()) Erase(old->second);
  while (!lru_.empty() && bytes_ + bytes > cap_) Erase(std::prev(lru_.end()));
  lru_.push_front(Entry{std::move(key), tables, read_at,
                        std::make_shared<const std::vector<std::string>>(std::move(rows)),
                        bytes});
  by_key_.emplace(lru_.front().key, lru_.begin());
  bytes_ += bytes;
}

void ReadCache::Drop(std::string_view key) {
  if (const auto found = by_key_.find(key); found != by_key_.end()) Erase(found->second);
}

bool ReadCache::SeenBefore(std::string_view key) {
  // A hash of 0 marks an empty slot, so it counts as never seen.
  const std::size_t h = std::hash<std::string_view>{}(key) | 1;
  std::size_t& slot = seen_[h % kSeenSlots];
  const bool seen = slot == h;
  slot = h;
  return seen;
}

void ReadCache::Erase(List::iterator it) {
  by_key_.erase(it->key);
  bytes_ -= it->bytes;
  lru_.erase(it);
}

}  // namespace zorve::host
