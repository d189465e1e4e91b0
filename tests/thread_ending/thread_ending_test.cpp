// A process with the program's own abort and exit: many threads that each
// fail a check, log FATAL, or call abort or exit must end one by one while
// the process keeps running and finally exits 0.
#include <stdio.h>
#include <stdlib.h>

#include <atomic>
#include <thread>
#include <vector>

#include <android-base/logging.h>

#include "adb_trace.h"

namespace {

std::atomic<int> reached_end{0};

void fail_in_one_of_four_ways(int which) {
    volatile int one = 1;
    switch (which % 4) {
        case 0:
            CHECK_EQ(one, 2) << "thread " << which;
            break;
        case 1:
            LOG(FATAL) << "fatal on thread " << which;
            break;
        case 2:
            abort();
        case 3:
            exit(3);
    }
    // Never reached: every way above ends the thread.
    reached_end++;
}

}  // namespace

int main(int argc, char** argv) {
    (void)argc;
    adb_init_tracing(argv);

    // Keep the output short: the FATAL lines are expected.
    android::base::SetMinimumLogSeverity(android::base::FATAL_WITHOUT_ABORT);

    constexpr int kThreads = 100;
    std::vector<std::thread> threads;
    threads.reserve(kThreads);
    for (int i = 0; i < kThreads; ++i) {
        threads.emplace_back(fail_in_one_of_four_ways, i);
    }
    for (auto& t : threads) t.join();

    if (reached_end != 0) {
        fprintf(stderr, "%d threads went on after ending\n", reached_end.load());
        return 1;
    }
    printf("all %d threads ended; the process lives on\n", kThreads);
    return 0;
}
