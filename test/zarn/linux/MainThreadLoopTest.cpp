// The first thread's loop as the Linux stand-in runs it; the runtime library's launches (JvmLaunchTest) rely on
// the same contract.
#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "MainThreadLoop.h"

namespace zarn::platform {
namespace {

// What posted work saw: its tag and whether it ran on the loop's thread.
struct Record {
    std::mutex mutex;
    std::vector<std::string> entries;
    // Each test sets this to its own thread, the one that then calls run.
    std::thread::id loopThread;

    void add(const std::string& tag) {
        const std::lock_guard<std::mutex> lock(mutex);
        // The suffix lets one expected vector check both the order of the work and the thread it
        // ran on.
        entries.push_back(tag + (std::this_thread::get_id() == loopThread ? "@loop" : "@other"));
    }
};

// Work with the data to record itself. `next` and `stopAfter` let it post or stop from inside the
// loop, to test both while the loop is running.
struct Work {
    Record* record;
    std::string tag;
    MainThreadLoop* loop = nullptr;
    // Posted from inside the work, and whether to stop the loop then.
    Work* next = nullptr;
    bool stopAfter = false;

    static void run(void* context) {
        auto* const self = static_cast<Work*>(context);
        self->record->add(self->tag);
        if (self->next != nullptr) {
            // Posted while the loop runs, so it queues behind anything already waiting.
            self->loop->post(&Work::run, self->next);
        }
        if (self->stopAfter) {
            self->loop->stop();
        }
    }
};

TEST(MainThreadLoop, RunsPostedWorkInOrderOnItsThreadUntilStopped) {
    MainThreadLoop loop;
    Record record;
    record.loopThread = std::this_thread::get_id();
    // Declared before `first`, because `first` points to it as its `next`.
    Work last{&record, "posted by work", &loop, nullptr, true};
    Work first{&record, "before run", &loop, &last, false};
    Work second{&record, "from another thread", &loop};
    ASSERT_TRUE(loop.post(&Work::run, &first));
    std::thread poster([&] { EXPECT_TRUE(loop.post(&Work::run, &second)); });
    // Joined before run, so `second` is queued behind `first`. `last` is posted only when `first`
    // runs, so it comes third.
    poster.join();
    loop.run();
    EXPECT_EQ((std::vector<std::string>{"before run@loop", "from another thread@loop", "posted by work@loop"}),
              record.entries);
    Work late{&record, "late"};
    // Once run has returned, posting fails and the work is never called, so the count stays at 3.
    EXPECT_FALSE(loop.post(&Work::run, &late));
    EXPECT_EQ(3u, record.entries.size());
}

TEST(MainThreadLoop, StopFromAnotherThreadEndsAWaitingLoop) {
    MainThreadLoop loop;
    Record record;
    record.loopThread = std::this_thread::get_id();
    Work started{&record, "started", &loop};
    std::thread other([&] {
        loop.post(&Work::run, &started);
        loop.stop();
        // A second stop is harmless, even after run has returned.
        loop.stop();
    });
    // Posted work is drained before the stop is checked, so `started` runs before run returns.
    loop.run();
    other.join();
    EXPECT_EQ(std::vector<std::string>{"started@loop"}, record.entries);
}

TEST(MainThreadLoop, StopBeforeRunStillRunsWhatWasPosted) {
    MainThreadLoop loop;
    Record record;
    record.loopThread = std::this_thread::get_id();
    Work posted{&record, "posted", &loop};
    loop.post(&Work::run, &posted);
    // Stopping before run still lets run drain what was queued.
    loop.stop();
    loop.run();
    EXPECT_EQ(std::vector<std::string>{"posted@loop"}, record.entries);
}

// Work that keeps the loop until released, as the toolkit's run of the loop keeps it on a Mac.
struct Holder {
    std::mutex mutex;
    std::condition_variable changed;
    bool started = false;
    bool released = false;

    // Marks itself started, then blocks the loop's thread until released.
    static void run(void* context) {
        auto* const self = static_cast<Holder*>(context);
        std::unique_lock<std::mutex> lock(self->mutex);
        self->started = true;
        self->changed.notify_all();
        self->changed.wait(lock, [&] { return self->released; });
    }
};

TEST(MainThreadLoop, StopTellsWhetherPostedWorkHoldsTheLoop) {
    MainThreadLoop idle;
    // Nothing is working, so stop reports false. The stop is already requested, so run returns at
    // once.
    EXPECT_FALSE(idle.stop());
    idle.run();

    MainThreadLoop loop;
    Holder holder;
    ASSERT_TRUE(loop.post(&Holder::run, &holder));
    bool held = false;
    std::thread other([&] {
        std::unique_lock<std::mutex> lock(holder.mutex);
        holder.changed.wait(lock, [&] { return holder.started; });
        lock.unlock();
        // Called while Holder::run is blocked inside the work, so stop sees work in progress and
        // reports true.
        held = loop.stop();
        lock.lock();
        // Released only after stop has answered. The work then returns and the loop ends on the
        // pending stop.
        holder.released = true;
        holder.changed.notify_all();
    });
    loop.run();
    other.join();
    EXPECT_TRUE(held);
}

}  // namespace
}  // namespace zarn::platform
