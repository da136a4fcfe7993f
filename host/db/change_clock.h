// ChangeClock: what a connection's own statements may have changed, so that
// rows read earlier can be known to be still what the database holds.
//
// The clock ticks at every change. A change names the tables it may have
// written (upper case), or is a change of anything: a statement whose
// writes the engine cannot tell, a script, the start or end of a
// transaction. Rows read at time t from some tables are still exact while
// the clock is stable and none of those tables (and nothing at all) has
// changed since t. Stable means inside a transaction that only this
// connection writes to, so that no other writer's change can come in
// between.
#pragma once

#include <cstdint>
#include <map>
#include <span>
#include <string>

namespace zorve::host {

class ChangeClock {
 public:
  std::uint64_t now() const { return now_; }
  bool stable() const { return stable_; }
  void set_stable(bool stable) {
    if (stable != stable_) ChangedAll();
    stable_ = stable;
  }

  // True when rows read from `tables` at `since` are still exact.
  bool UnchangedSince(std::span<const std::string> tables,
                      std::uint64_t since) const {
    if (!stable_ || all_ > since) return false;
    for (const std::string& t : tables) {
      const auto it = last_.find(t);
      if (it != last_.end() && it->second > since) return false;
    }
    return true;
  }

  void Changed(std::span<const std::string> tables) {
    ++now_;
    for (const std::string& t : tables) last_[t] = now_;
  }
  void ChangedAll() {
    all_ = ++now_;
    last_.clear();
  }

 private:
  std::uint64_t now_ = 1;
  std::uint64_t all_ = 1;  // time of the last change of anything
  std::map<std::string, std::uint64_t, std::less<>> last_;
  bool stable_ = false;
};

}  // namespace zorve::host
