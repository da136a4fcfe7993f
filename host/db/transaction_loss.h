// TransactionLoss: why the host's transaction is gone, or must not go on,
// before the host ended it.
#pragma once

#include <string>

#include "contracts/table.h"  // ErrorState

namespace zorve::host {

struct TransactionLoss {
  // In plain words: "the disk is full", "the database file is damaged",
  // "interrupted by SIGTERM".
  std::string cause;
  // The database file is damaged: never to be written again as it is.
  bool damaged = false;
  // A signal (interruption.h) stopped the work, not the engine: the signal.
  int signal = 0;
  // The connection itself is gone: the server discarded the transaction,
  // and nothing more can be written or rolled back through it.
  bool disconnected = false;
  // The connection went while the commit was on its way: the server may
  // have committed the work before it went, or not.
  bool outcome_unknown = false;
  // The failure that showed the loss (empty for an interruption).
  ErrorState failure;
};

}  // namespace zorve::host
