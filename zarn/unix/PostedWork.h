// What every first-thread loop keeps between the threads that post to it or stop it and the thread that runs it.
#pragma once

#include <deque>
#include <mutex>
#include <new>
#include <utility>

#include "MainThreadLoop.h"

namespace zarn::platform {

struct PostedWork {
    std::mutex mutex;
    // The rest is guarded by `mutex`.
    std::deque<std::pair<MainThreadLoop::Work, void*>> queue;
    bool stopRequested = false;
    bool ended = false;
    // True while the loop's thread runs a piece of posted work.
    bool working = false;

    /// Queues `work(context)`; the caller holds `mutex`. False, queueing nothing, once the loop has ended or when
    /// memory runs out.
    bool push(MainThreadLoop::Work work, void* context) {
        if (ended) {
            return false;
        }
        try {
            queue.emplace_back(work, context);
        } catch (const std::bad_alloc&) {
            return false;
        }
        return true;
    }
};

}  // namespace zarn::platform
