// Interruption of the work by the operator or the system: SIGINT, SIGTERM
// and SIGHUP.
//
// Once CatchInterrupts() has run, those signals (but any that was ignored
// when the program started, as under nohup) no longer end the process:
// the first one is remembered, and the engine statement in progress (if an
// engine registered a hook) is asked to stop. Every later statement is then
// refused (transaction_watch.h), so the work fails, its transaction is
// rolled back, and the command says so and exits 128 + the signal.
#pragma once

namespace zorve::host {

void CatchInterrupts();

// The first of the signals that arrived, 0 while none has.
int InterruptSignal();

// The signal that stops work now: InterruptSignal(), except while an
// AfterInterruption lives and no further signal has arrived since it began
// (then 0).
int InterruptStopping();

// Lets one short piece of bookkeeping run after an interruption stopped the
// work (the register's row of the interrupted run): while it lives,
// statements run again, until another signal arrives, which stops them as
// the first one did.
class AfterInterruption {
 public:
  AfterInterruption();
  ~AfterInterruption();
  AfterInterruption(const AfterInterruption&) = delete;
  AfterInterruption& operator=(const AfterInterruption&) = delete;
};

// Whether the interruption has stopped work: a statement was refused for
// it. A signal that arrives when the work is done stops nothing.
bool InterruptStoppedWork();
void NoteInterruptStoppedWork();

// What the signal handler calls to stop the statements in progress: `fn`
// with `arg`, both async-signal-safe. A few hooks at once (one per session
// of the work: a connection and those reading alongside it); false when
// every place is taken (the hook is not kept). The owner clears its own
// hook (ClearInterruptHook) before it goes away.
struct InterruptHook {
  void (*fn)(void* arg) = nullptr;
  void* arg = nullptr;
};
bool SetInterruptHook(const InterruptHook* hook);
void ClearInterruptHook(const InterruptHook* hook);

}  // namespace zorve::host
