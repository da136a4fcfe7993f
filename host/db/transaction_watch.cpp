/*
 * Keeps the first loss of an open transaction and refuses statements with it until Ended() moves
 * it aside, where loss() can still read it until the next Began(). Interruptions are polled both
 * before a statement and after a failed one. Engine failures go through the probe.
 */
#include "host/db/transaction_watch.h"

#include <string.h>

#include "host/db/interruption.h"

namespace zorve::host {

void TransactionWatch::Began() {
  open_ = true;
  loss_.reset();
  last_loss_.reset();
}

void TransactionWatch::Ended() {
  open_ = false;
  // A second Ended() finds loss_ empty and so leaves last_loss_ as it was. A moved-from optional
  // still holds a value, hence the reset below.
  if (loss_) last_loss_ = std::move(loss_);
  loss_.reset();
}

bool TransactionWatch::MayRun(ErrorState& err) {
  if (!loss_) {
    const int signal = InterruptStopping();
    if (signal == 0) return true;
    TransactionLoss interrupted = InterruptionLoss(signal);
    // With no transaction open there is nothing to lose: the statement is refused but no loss is
    // recorded.
    if (!open_) {
      SetLossError(interrupted, err);
      return false;
    }
    loss_ = std::move(interrupted);
  }
  SetLossError(*loss_, err);
  return false;
}

void TransactionWatch::AfterFailure(const ErrorState& err) {
  // A statement that fails once an interruption arrived was most likely
  // cancelled by it (or stopped waiting for a lock).
  if (const int signal = InterruptStopping()) {
    TransactionLoss interrupted = InterruptionLoss(signal);
    if (open_ && !loss_) loss_ = std::move(interrupted);
    return;
  }
  if (!open_ || loss_) return;
  bool fatal = false;
  TransactionLoss loss = probe_.explain(err, fatal);
  // A failure that is not fatal, with the transaction still held, records nothing and work may go
  // on.
  if (fatal || !probe_.in_transaction()) {
    loss.failure = err;
    loss_ = std::move(loss);
  }
}

TransactionLoss InterruptionLoss(int signal) {
  NoteInterruptStoppedWork();
  TransactionLoss loss;
  // Gives the name without its prefix ("TERM" for SIGTERM), or null for an unknown signal.
  const char* name = sigabbrev_np(signal);
  loss.cause = std::string("interrupted by SIG") + (name ? name : "?");
  loss.signal = signal;
  return loss;
}

void TransactionWatch::AfterFailedCommit(const ErrorState& err) {
  bool fatal = false;
  TransactionLoss loss = probe_.explain(err, fatal);
  // open_ stays true here, so statements are refused until the host calls Ended().
  if (open_ && !loss_ && fatal) {
    loss.failure = err;
    loss.outcome_unknown = loss.disconnected;
    loss_ = std::move(loss);
  } else {
    Ended();
  }
}

void SetLossError(const TransactionLoss& loss, ErrorState& err) {
  if (loss.signal != 0 || loss.failure.ok()) {
    err.text = loss.signal != 0 ? "interrupted" : "the transaction was lost";
    err.code = 1;
    err.driver_text = loss.cause;
    return;
  }
  err = loss.failure;
  if (err.driver_text.empty()) err.driver_text = loss.cause;
}

}  // namespace zorve::host
