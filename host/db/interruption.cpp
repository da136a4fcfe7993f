#include "host/db/interruption.h"

#include <signal.h>

#include <atomic>

namespace zorve::host {

namespace {

volatile sig_atomic_t first_signal = 0;
volatile sig_atomic_t signals_arrived = 0;
// signals_arrived when an AfterInterruption began; -1 while none lives.
std::atomic<int> signals_allowed{-1};
std::atomic<bool> stopped_work{false};
std::atomic<const InterruptHook*> current_hook{nullptr};
static_assert(std::atomic<const InterruptHook*>::is_always_lock_free);

extern "C" void OnInterrupt(int signal) {
  if (first_signal == 0) first_signal = signal;
  signals_arrived = signals_arrived + 1;
  if (const InterruptHook* hook = current_hook.load()) hook->fn(hook->arg);
}

}  // namespace

void CatchInterrupts() {
  struct sigaction action {};
  action.sa_handler = OnInterrupt;
  sigemptyset(&action.sa_mask);
  // No SA_RESTART: a blocking read returns, so the work sees the flag.
  action.sa_flags = 0;
  for (int signal : {SIGINT, SIGTERM, SIGHUP}) {
    // A signal ignored when the program started (nohup, a background job)
    // stays ignored, as whoever started it asked.
    struct sigaction before {};
    if (sigaction(signal, nullptr, &before) == 0 && before.sa_handler == SIG_IGN)
      continue;
    sigaction(signal, &action, nullptr);
  }
}

int InterruptSignal() { return first_signal; }

int InterruptStopping() {
  const int allowed = signals_allowed.load();
  if (allowed >= 0 && signals_arrived == allowed) return 0;
  return first_signal;
}

AfterInterruption::AfterInterruption() { signals_allowed.store(signals_arrived); }

AfterInterruption::~AfterInterruption() { signals_allowed.store(-1); }

bool InterruptStoppedWork() { return stopped_work.load(); }

void NoteInterruptStoppedWork() { stopped_work.store(true); }

void SetInterruptHook(const InterruptHook* hook) { current_hook.store(hook); }

void ClearInterruptHook(const InterruptHook* hook) {
  current_hook.compare_exchange_strong(hook, nullptr);
}

}  // namespace zorve::host
