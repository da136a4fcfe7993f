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
// The hooks of the sessions open at once (a connection and those reading
// alongside it); a slot is empty when null.
constexpr int kHookSlots = 8;
std::atomic<const InterruptHook*> hooks[kHookSlots];
static_assert(std::atomic<const InterruptHook*>::is_always_lock_free);

extern "C" void OnInterrupt(int signal) {
  if (first_signal == 0) first_signal = signal;
  signals_arrived = signals_arrived + 1;
  for (auto& slot : hooks)
    if (const InterruptHook* hook = slot.load()) hook->fn(hook->arg);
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

bool SetInterruptHook(const InterruptHook* hook) {
  for (auto& slot : hooks) {
    const InterruptHook* empty = nullptr;
    if (slot.compare_exchange_strong(empty, hook)) return true;
  }
  return false;
}

void ClearInterruptHook(const InterruptHook* hook) {
  for (auto& slot : hooks) {
    const InterruptHook* mine = hook;
    slot.compare_exchange_strong(mine, nullptr);
  }
}

}  // namespace zorve::host
