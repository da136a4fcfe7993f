// TransactionWatch: an engine's own check that the host's transaction is
// still there.
//
// Engines can end a transaction by themselves when a statement fails (SQLite
// does on a full disk, an I/O error, lack of memory or a damaged page; a
// PostgreSQL session ends when its connection is lost). Once that happened
// every later statement would run, and commit, on its own. An engine that
// keeps a watch asks it before each statement (MayRun) and tells it after
// each failed one (AfterFailure); the watch then asks the engine whether it
// still holds the transaction and, when it does not (or the failure is one
// no work may go on from), records the loss. From then on every statement
// fails at once with the loss as its reason, until the host rolls back
// (Ended). An interruption (interruption.h) is a loss too.
#pragma once

#include <functional>
#include <optional>

#include "host/db/transaction_loss.h"

namespace zorve::host {

class TransactionWatch {
 public:
  struct Probe {
    // Whether the engine holds an open, usable transaction now.
    std::function<bool()> in_transaction;
    // What a failure means in plain words; `fatal` when no work may go on
    // after it even though the transaction is still open (a full disk, a
    // damaged file).
    std::function<TransactionLoss(const ErrorState& failure, bool& fatal)>
        explain;
  };

  explicit TransactionWatch(Probe probe) : probe_(std::move(probe)) {}

  // The host began its transaction / ended it (commit or rollback).
  void Began();
  void Ended();
  bool open() const { return open_; }

  // False, with `err` set, when no statement may run: the transaction was
  // lost, or an interruption arrived.
  bool MayRun(ErrorState& err);
  // Called after a statement failed with `err`.
  void AfterFailure(const ErrorState& err);
  // Called after a commit failed with `err` on an engine whose failed
  // commit always ends the transaction: a loss only when the failure is
  // one no work may go on from; otherwise the transaction simply ended.
  void AfterFailedCommit(const ErrorState& err);

  // The loss of the open transaction, or of the last one until the next
  // begins; null while it stands.
  const TransactionLoss* loss() const {
    return loss_ ? &*loss_ : last_loss_ ? &*last_loss_ : nullptr;
  }

 private:
  Probe probe_;
  bool open_ = false;
  std::optional<TransactionLoss> loss_;       // statements are refused
  std::optional<TransactionLoss> last_loss_;  // kept after the rollback
};

// The loss that an interruption by `signal` makes.
TransactionLoss InterruptionLoss(int signal);

// The error state of a statement refused because of `loss`: that of the
// failure that showed it (its cause in plain words as the driver text when
// it has none), or "interrupted".
void SetLossError(const TransactionLoss& loss, ErrorState& err);

}  // namespace zorve::host
