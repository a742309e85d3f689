#include "FirstThreadLoop.h"

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <mutex>

#include "Debug.h"
#include "Platform.h"

namespace zarn {

namespace {

// How long Java's main thread waits, once the launch has ended, for the first thread to leave its loop. A loop of
// its own leaves within microseconds; one the toolkit holds never does, and is not waited for once the loop says
// so. A first thread merely busy past this has nothing left to do for a JVM that is gone, so ending the process
// under it loses nothing.
constexpr std::chrono::milliseconds kHandBackWait{1000};

enum class Ender { Undecided, FirstThread, JavaMainThread };

struct Handoff {
    std::mutex mutex;
    std::condition_variable decided;
    Ender ender = Ender::Undecided;
};

// Never destroyed, like the loop: the thread that ends the process runs the static destructors while the other
// may still be waiting here.
Handoff& handoff() {
    static Handoff* const shared = new Handoff();
    return *shared;
}

}  // namespace

platform::MainThreadLoop& firstThreadLoop() {
    static platform::MainThreadLoop* const loop = new platform::MainThreadLoop();
    return *loop;
}

bool runBesideFirstThreadLoop(std::size_t stackSize, const std::function<int()>& body,
                              const std::function<int(int)>& statusOf, int& result, std::string& error) {
    platform::MainThreadLoop& loop = firstThreadLoop();
    Handoff& shared = handoff();
    const auto javaMainThread = [&]() -> int {
        const int bodyResult = body();
        const bool held = loop.stop();
        std::unique_lock<std::mutex> lock(shared.mutex);
        const auto decided = [&] { return shared.ender != Ender::Undecided; };
        if (held ? decided() : shared.decided.wait_for(lock, kHandBackWait, decided)) {
            return bodyResult;
        }
        shared.ender = Ender::JavaMainThread;
        lock.unlock();
        const int status = statusOf(bodyResult);
        debugLine(
            std::string("Java main thread: ") +
            (held ? "the first thread's loop is held"
                  : "the first thread has not left its loop within " + std::to_string(kHandBackWait.count()) + " ms") +
            " (the windowing toolkit keeps it); exiting with status " + std::to_string(status) + " here");
        std::exit(status);
    };
    const auto firstThread = [&] {
        loop.run();
        std::unique_lock<std::mutex> lock(shared.mutex);
        // Too late: Java's main thread is ending the process, which nothing here may race.
        while (shared.ender == Ender::JavaMainThread) {
            shared.decided.wait(lock);
        }
        shared.ender = Ender::FirstThread;
        shared.decided.notify_all();
    };
    return platform::runOnNewThread(stackSize, javaMainThread, firstThread, result, error);
}

}  // namespace zarn
