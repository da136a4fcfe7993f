// StartSignalFreeThread: starts a thread of the host's own that blocks
// every signal, so that signals keep reaching the thread that handles them
// (interruption.h). The caller's signal mask is the same afterwards, whether
// the thread started or not.
//
// A thread the system cannot start (at the process's or the user's limit of
// threads, or without memory) is no exception: false, with `thread` left
// empty, and the caller goes on without it.
#pragma once

#include <functional>
#include <thread>

namespace zorve::host {

bool StartSignalFreeThread(std::thread& thread, std::function<void()> body);

}  // namespace zorve::host
