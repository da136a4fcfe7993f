// Work done whole or not at all, in one transaction of its own.
#pragma once

#include <functional>

#include "host/db/connection.h"

namespace zorve::host {

// Begins a transaction on `db`, runs `work` (false, with `err` set, when it
// fails) and commits. When the work or the commit fails the transaction is
// rolled back and `err` keeps the first failure's reason.
bool InTransaction(Connection& db, ErrorState& err,
                   const std::function<bool()>& work);

}  // namespace zorve::host
