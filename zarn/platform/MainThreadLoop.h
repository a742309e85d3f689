// The event loop of the process's first thread.
//
// On macOS the windowing toolkit starts by handing work to the process's first thread and waiting until that
// thread runs the main CoreFoundation run loop: AWT's toolkit, which then makes the loop Cocoa's NSApplication
// event loop, and the splash screen. So while Java's main thread runs elsewhere, the first thread must sit in
// that loop rather than in a join. Other systems get a stand-in with the same contract, so that what is built on
// it runs in every build.
//
// Contract of every implementation (linux/ the stand-in, macosx/ the main CoreFoundation run loop):
// - `run` is called at most once per object, on the process's first thread. It runs posted work on that thread,
//   in the order posted, and returns once `stop` has been called and control is back in the loop itself.
// - Posted work may take the loop over and never give it back (NSApplication's run, which AWT starts, does):
//   `run` then never returns, although `stop` was called. Callers must not wait for `run` unboundedly.
// - `stop` and `post` may be called from any thread at any time, before `run` too: a stop before `run` makes
//   `run` return as soon as the work already posted has run; work posted before `run` waits for it. `stop` may
//   be called more than once. `post` returns false, and the work never runs, once `run` has returned.
// - `stop` tells whether the loop is held at that moment: posted work is running, or (macOS) a run of the loop
//   that someone else started from inside ours (NSApplication's) is in progress. Then `run` returns only once
//   that work or run ends, which for NSApplication's is never; otherwise the stop reaches the loop itself.
// - Nothing here creates an application object of the windowing toolkit: the toolkit creates its own.
// - No function throws except the constructor (std::bad_alloc); an object must outlive every thread that may
//   still call it, so the process's one loop is never destroyed.
#pragma once

#include <memory>

namespace zarn::platform {

class MainThreadLoop {
public:
    using Work = void (*)(void* context);

    MainThreadLoop();
    ~MainThreadLoop();
    MainThreadLoop(const MainThreadLoop&) = delete;
    MainThreadLoop& operator=(const MainThreadLoop&) = delete;

    /// Runs the loop on the calling thread, the process's first, until stopped (see the contract above).
    void run();

    /// Asks the loop to end; from any thread. True when the loop is held (see the contract above).
    bool stop();

    /// Has `work(context)` run on the loop's thread; false when the loop has already ended.
    bool post(Work work, void* context);

private:
    struct State;
    std::unique_ptr<State> state;
};

}  // namespace zarn::platform
