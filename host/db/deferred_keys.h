// DeferredKeys: which rows of a table whose adds are deferred may be
// queued, by their key: the rows of the request's key prefix whose record
// number is neither in the table nor queued already. Any other row goes
// alone, so that the database gives its own answer to it.
#pragma once

#include <cmath>
#include <span>
#include <utility>

#include "host/db/engine_offer.h"
#include "host/db/number_set.h"

namespace zorve::host {

class DeferredKeys {
 public:
  explicit DeferredKeys(const EngineOffer::DeferredTable& request)
      : request_(request), taken_(std::move(request_.numbers)) {
    request_.numbers = NumberSet();
  }

  const EngineOffer::DeferredTable& request() const { return request_; }

  // Whether `row` may be queued.
  bool Takes(std::span<const Value> row) const {
    if (row.size() != request_.columns.size()) return false;
    for (const auto& [at, value] : request_.key_prefix) {
      if (row[at] != value) return false;
    }
    if (!request_.number) return true;
    const double n = Number(row[*request_.number]);
    return !std::isnan(n) && !taken_.Contains(n);
  }
  // Notes `row` (one Takes accepted) as queued.
  void Take(std::span<const Value> row) {
    if (request_.number) taken_.Insert(Number(row[*request_.number]));
  }

 private:
  static double Number(const Value& v) {
    if (const auto* d = std::get_if<double>(&v)) return *d;
    if (const auto* w = std::get_if<std::int64_t>(&v)) return static_cast<double>(*w);
    return std::nan("");
  }

  EngineOffer::DeferredTable request_;
  NumberSet taken_;  // key numbers in the table or queued
};

}  // namespace zorve::host
