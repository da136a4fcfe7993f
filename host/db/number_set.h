// NumberSet: a set of reals held as runs of consecutive whole numbers, so
// that the record numbers of a batch (1, 2, 3 ...) take a few bytes
// whatever their count. Other values are held one by one.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <iterator>
#include <map>
#include <set>

namespace zorve::host {

class NumberSet {
 public:
  // Adds `v`; false when it was there already, or is not a number.
  bool Insert(double v) {
    if (std::isnan(v)) return false;
    if (std::floor(v) != v || std::fabs(v) > 9.0e15) return others_.insert(v).second;
    auto next = runs_.upper_bound(v);  // first run starting after v
    if (next != runs_.begin()) {
      auto run = std::prev(next);
      if (v <= run->second) return false;
      if (v == run->second + 1) {
        run->second = v;
        if (next != runs_.end() && next->first == v + 1) {
          run->second = next->second;
          runs_.erase(next);
        }
        return true;
      }
    }
    if (next != runs_.end() && next->first == v + 1) {
      const double last = next->second;
      runs_.erase(next);
      runs_.emplace(v, last);
      return true;
    }
    runs_.emplace(v, v);
    return true;
  }

  // Adds every whole number from `first` to `last`, both whole numbers
  // within 9.0e15 of 0 and `first <= last`.
  void InsertRange(double first, double last) {
    auto at = runs_.upper_bound(first);
    if (at != runs_.begin() && std::prev(at)->second + 1 >= first) {
      --at;
      first = at->first;
      last = std::max(last, at->second);
      at = runs_.erase(at);
    }
    while (at != runs_.end() && at->first <= last + 1) {
      last = std::max(last, at->second);
      at = runs_.erase(at);
    }
    runs_.emplace(first, last);
  }

  bool empty() const { return runs_.empty() && others_.empty(); }
  // How many numbers it holds.
  std::int64_t size() const {
    std::int64_t n = static_cast<std::int64_t>(others_.size());
    for (const auto& [first, last] : runs_) n += static_cast<std::int64_t>(last - first) + 1;
    return n;
  }
  // Calls `f(first, last)` for every range of numbers held, in ascending
  // order, each from its first number to its last, both held; a number
  // held one by one is a range of its own (first == last).
  template <class F>
  void ForEachRange(F&& f) const {
    auto run = runs_.begin();
    auto other = others_.begin();
    while (run != runs_.end() || other != others_.end()) {
      if (other == others_.end() || (run != runs_.end() && run->first < *other)) {
        f(run->first, run->second);
        ++run;
      } else {
        f(*other, *other);
        ++other;
      }
    }
  }

  bool Contains(double v) const {
    if (std::floor(v) != v || std::fabs(v) > 9.0e15) return others_.count(v) != 0;
    auto next = runs_.upper_bound(v);
    return next != runs_.begin() && v <= std::prev(next)->second;
  }

 private:
  std::map<double, double> runs_;  // first -> last, whole numbers
  std::set<double> others_;
};

}  // namespace zorve::host
