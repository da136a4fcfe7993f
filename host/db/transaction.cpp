/*
 * Brackets a callback with Begin and Commit, discarding the rollback's own error so the first one
 * survives.
 */
#include "host/db/transaction.h"

namespace zorve::host {

bool InTransaction(Connection& db, ErrorState& err,
                   const std::function<bool()>& work) {
  if (!db.Begin(err)) return false;
  if (work() && db.Commit(err)) return true;
  ErrorState ignored;
  db.Rollback(ignored);
  return false;
}

}  // namespace zorve::host
