// The stand-in: the first thread waits on a condition variable for posted work or a stop. Nothing on Linux needs
// the first thread, but the ending rules built on the loop then run here as they run on the Mac.
#include "MainThreadLoop.h"

#include <condition_variable>
#include <mutex>

#include "PostedWork.h"

namespace zarn::platform {

struct MainThreadLoop::State : PostedWork {
    std::condition_variable changed;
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
            state->working = true;
            lock.unlock();
            work(context);
            lock.lock();
            state->working = false;
        }
        if (state->stopRequested) {
            state->ended = true;
            return;
        }
        state->changed.wait(lock);
    }
}

bool MainThreadLoop::stop() {
    const std::lock_guard<std::mutex> lock(state->mutex);
    state->stopRequested = true;
    state->changed.notify_all();
    return state->working;
}

bool MainThreadLoop::post(Work work, void* context) {
    const std::lock_guard<std::mutex> lock(state->mutex);
    if (!state->push(work, context)) {
        return false;
    }
    state->changed.notify_all();
    return true;
}

}  // namespace zarn::platform
