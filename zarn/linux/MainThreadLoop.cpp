// The stand-in: the first thread waits on a condition variable for posted work or a stop. Nothing on Linux needs
// the first thread, but the ending rules built on the loop then run here as they run on the Mac.
#include "MainThreadLoop.h"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <new>
#include <utility>

namespace zarn::platform {

struct MainThreadLoop::State {
    std::mutex mutex;
    std::condition_variable changed;
    std::deque<std::pair<Work, void*>> queue;
    bool stopRequested = false;
    bool ended = false;
};

MainThreadLoop::MainThreadLoop() : state(std::make_unique<State>()) {}

MainThreadLoop::~MainThreadLoop() = default;

void MainThreadLoop::run() {
    std::unique_lock<std::mutex> lock(state->mutex);
    for (;;) {
        while (!state->queue.empty()) {
            const auto [work, context] = state->queue.front();
            state->queue.pop_front();
            // Work may post or stop in turn, or never come back.
            lock.unlock();
            work(context);
            lock.lock();
        }
        if (state->stopRequested) {
            state->ended = true;
            return;
        }
        state->changed.wait(lock);
    }
}

void MainThreadLoop::stop() {
    const std::lock_guard<std::mutex> lock(state->mutex);
    state->stopRequested = true;
    state->changed.notify_all();
}

bool MainThreadLoop::post(Work work, void* context) {
    const std::lock_guard<std::mutex> lock(state->mutex);
    if (state->ended) {
        return false;
    }
    try {
        state->queue.emplace_back(work, context);
    } catch (const std::bad_alloc&) {
        return false;
    }
    state->changed.notify_all();
    return true;
}

}  // namespace zarn::platform
