/*
 * Answers a one-value question from the first row, then steps through the remaining rows so that a
 * late failure is still reported.
 */
#include "host/runtime/query_value.h"

#include <memory>

namespace zorve::host {

bool QueryValue(Connection& db, std::string_view sql,
                std::span<const Value> params, Value& out, ErrorState& err) {
  out = Value{};
  std::unique_ptr<Statement> st = db.Prepare(sql, err);
  if (!st || !st->Run(params, err)) return false;
  if (st->Step(err)) {
    out = st->Column(0);
    while (st->Step(err)) {
    }
  }
  return err.ok();
}

}  // namespace zorve::host
