// How soon a task posted from another thread runs on a main thread that is
// waiting in its run loop (the way adb and the mirroring client's threads
// hand work to the screens).
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "Foundation/RunLoop.h"

using foundation::RunLoop;

static void BM_CrossThreadPostWakesWaitingRun(benchmark::State& state) {
    RunLoop& loop = RunLoop::main();
    for (auto _ : state) {
        std::atomic<bool> waiting{false};
        loop.postAfter(0, [&] { waiting = true; });
        std::chrono::steady_clock::time_point posted;
        std::chrono::steady_clock::time_point ran;
        std::thread poster([&] {
            while (!waiting) {
                std::this_thread::yield();
            }
            posted = std::chrono::steady_clock::now();
            loop.post([&] { ran = std::chrono::steady_clock::now(); });
        });
        loop.runInMode(foundation::kRunLoopDefaultMode, 10, true);
        poster.join();
        state.SetIterationTime(std::chrono::duration<double>(ran - posted).count());
    }
}
BENCHMARK(BM_CrossThreadPostWakesWaitingRun)->UseManualTime()->Unit(benchmark::kMicrosecond);

// Benchmarks run on the process's first thread, the run loop's main thread.
BENCHMARK_MAIN();
