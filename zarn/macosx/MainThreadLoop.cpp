// macOS: the main CoreFoundation run loop, kept running by one run loop source of ours. Posted work and the stop
// both reach the loop through that source: signalling it and waking the loop is safe from any thread, and the
// loop calls the source back on the first thread. The source is in the common modes, so that it also fires
// while the toolkit runs the loop in a mode of its own (menu tracking, a modal dialog) or from inside Cocoa's
// NSApplication run, which AWT starts with work it posts to this loop and which never returns.
#include "MainThreadLoop.h"

#include <CoreFoundation/CoreFoundation.h>

#include <condition_variable>
#include <deque>
#include <mutex>
#include <utility>

#include "PostedWork.h"

namespace zarn::platform {

struct MainThreadLoop::State : PostedWork {
    // Only for a loop that could not get its source (no memory left for it): then the first thread waits here for
    // the stop, and work posted to it never runs.
    std::condition_variable stopped;
    // Set while `run` is in the run loop; guarded by `mutex`.
    CFRunLoopRef loop = nullptr;
    CFRunLoopSourceRef source = nullptr;
    // Runs of the main loop in progress on the first thread, ours included, as an observer of their entry and
    // exit counts them; more than one means someone runs the loop from inside ours. Guarded by `mutex`.
    int runDepth = 0;
    // Touched on the first thread only.
    bool leaving = false;

    static void observe(CFRunLoopObserverRef, CFRunLoopActivity activity, void* info) {
        auto* const self = static_cast<State*>(info);
        const std::lock_guard<std::mutex> lock(self->mutex);
        self->runDepth += activity == kCFRunLoopEntry ? 1 : -1;
    }

    // Caller holds `mutex`.
    void wake() {
        if (source != nullptr) {
            CFRunLoopSourceSignal(source);
            CFRunLoopWakeUp(loop);
        }
    }

    static void perform(void* info) {
        auto* const self = static_cast<State*>(info);
        std::deque<std::pair<Work, void*>> work;
        bool stop = false;
        {
            const std::lock_guard<std::mutex> lock(self->mutex);
            work.swap(self->queue);
            stop = self->stopRequested;
        }
        for (const auto& [call, context] : work) {
            {
                const std::lock_guard<std::mutex> lock(self->mutex);
                self->working = true;
            }
            call(context);
            const std::lock_guard<std::mutex> lock(self->mutex);
            self->working = false;
        }
        if (stop) {
            // Stops the innermost run of the loop: ours, unless posted work has taken the loop over, in which
            // case ours never regains control.
            self->leaving = true;
            CFRunLoopStop(CFRunLoopGetMain());
        }
    }
};

MainThreadLoop::MainThreadLoop() : state(std::make_unique<State>()) {}

MainThreadLoop::~MainThreadLoop() = default;

void MainThreadLoop::run() {
    CFRunLoopSourceContext context{};
    context.version = 0;
    context.info = state.get();
    context.perform = &State::perform;
    const CFRunLoopRef loop = CFRunLoopGetMain();
    const CFRunLoopSourceRef source = CFRunLoopSourceCreate(nullptr, 0, &context);
    if (source == nullptr) {
        // No loop for the toolkit, but the launch itself still runs and ends as it would without one.
        std::unique_lock<std::mutex> lock(state->mutex);
        state->stopped.wait(lock, [&] { return state->stopRequested; });
        state->ended = true;
        return;
    }
    // Without the observer (no memory for it) a held loop is only found out by waiting for it.
    CFRunLoopObserverContext observerContext{};
    observerContext.info = state.get();
    const CFRunLoopObserverRef observer =
        CFRunLoopObserverCreate(nullptr, kCFRunLoopEntry | kCFRunLoopExit, 1, 0, &State::observe, &observerContext);
    {
        const std::lock_guard<std::mutex> lock(state->mutex);
        state->loop = loop;
        state->source = source;
        CFRunLoopAddSource(loop, source, kCFRunLoopCommonModes);
        if (observer != nullptr) {
            CFRunLoopAddObserver(loop, observer, kCFRunLoopCommonModes);
        }
        if (!state->queue.empty() || state->stopRequested) {
            state->wake();
        }
    }
    // The source keeps CFRunLoopRun from returning at once; anyone else's CFRunLoopStop on the main loop is not
    // our stop.
    while (!state->leaving) {
        CFRunLoopRun();
    }
    {
        const std::lock_guard<std::mutex> lock(state->mutex);
        state->ended = true;
        CFRunLoopRemoveSource(loop, source, kCFRunLoopCommonModes);
        state->source = nullptr;
        state->loop = nullptr;
    }
    CFRunLoopSourceInvalidate(source);
    CFRelease(source);
    if (observer != nullptr) {
        CFRunLoopRemoveObserver(loop, observer, kCFRunLoopCommonModes);
        CFRunLoopObserverInvalidate(observer);
        CFRelease(observer);
    }
}

bool MainThreadLoop::stop() {
    const std::lock_guard<std::mutex> lock(state->mutex);
    state->stopRequested = true;
    state->stopped.notify_all();
    state->wake();
    return state->working || state->runDepth > 1;
}

bool MainThreadLoop::post(Work work, void* context) {
    const std::lock_guard<std::mutex> lock(state->mutex);
    if (!state->push(work, context)) {
        return false;
    }
    state->wake();
    return true;
}

}  // namespace zarn::platform
