// Java's main thread beside the first thread's event loop, and which of the two ends the process.
//
// The first thread runs its loop (platform/MainThreadLoop.h) while Java's main thread runs the launch. When the
// launch has ended, Java's main thread stops the loop and waits a bounded time for the first thread to leave it:
// - it leaves (the usual case): the first thread settles the result as the first entry always has;
// - it does not, because the windowing toolkit took the loop over and never gives it back (AWT on the Mac runs
//   Cocoa's NSApplication there): Java's main thread ends the process itself, with the status the first thread
//   would have given; at once when the loop says it is held, else after a bounded wait. The first thread, should it
//   come back after all, then waits for that end.
// Exactly one of the two ends the process.
#pragma once

#include <cstddef>
#include <functional>
#include <string>

#include "MainThreadLoop.h"

namespace zarn {

/// The process's one loop on its first thread. Made on first use and never destroyed: either thread may still
/// use it while the other ends the process.
platform::MainThreadLoop& firstThreadLoop();

/// Runs `body` on a new thread with a stack of `stackSize` bytes while the calling thread, the process's first,
/// runs `firstThreadLoop()`. Returns true and the body's result in `result` on the calling thread once both have
/// ended; false with `error` when the thread cannot be started. When the loop does not give the first thread back
/// in time, calls std::exit(`statusOf(result)`) on the new thread instead, and this function never returns.
bool runBesideFirstThreadLoop(std::size_t stackSize, const std::function<int()>& body,
                              const std::function<int(int)>& statusOf, int& result, std::string& error);

}  // namespace zarn
