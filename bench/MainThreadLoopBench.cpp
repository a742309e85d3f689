// What the first thread's loop adds to every launch. Java's main thread is started and waited for either way;
// with the loop, the first thread also waits in the loop and is stopped from Java's main thread before the join.
#include <benchmark/benchmark.h>

#include <thread>

#include "MainThreadLoop.h"

namespace {

void BM_ThreadAndJoin(benchmark::State& state) {
    for (auto _ : state) {
        std::thread java([] {});
        java.join();
    }
}
BENCHMARK(BM_ThreadAndJoin)->UseRealTime();

void BM_ThreadBesideTheLoop(benchmark::State& state) {
    for (auto _ : state) {
        zarn::platform::MainThreadLoop loop;
        std::thread java([&loop] { loop.stop(); });
        loop.run();
        java.join();
    }
}
BENCHMARK(BM_ThreadBesideTheLoop)->UseRealTime();

}  // namespace
