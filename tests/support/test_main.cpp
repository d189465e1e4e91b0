#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "thread_exit.h"

// A test program that is also started as a second process of itself (as
// the incremental install's block server is) defines this to answer such a
// start before any test machinery runs.
extern "C" __attribute__((weak)) void vistle_test_early_main(int argc, char** argv);

// A test program whose cases each need a process of their own links this
// in (support/one_process_per_case.h).
extern "C" __attribute__((weak)) bool vistle_test_run_each_case_in_own_process(int argc, char** argv, int* result);

// FFmpeg's frames and packets are shared between threads through reference
// counts kept with atomics inside libavutil, which ThreadSanitizer does not
// see: the last holder's free would be reported against other threads'
// earlier reads of the same buffer.
// Mesa's software OpenGL driver (behind SDL's offscreen video driver) and the
// LLVM JIT it compiles shaders with run their own threads and locks, which
// ThreadSanitizer does not see through either.
extern "C" const char* __tsan_default_suppressions() {
    return "called_from_lib:libavutil.so\n"
           "race:swrast_dri.so\n"
           "race:libLLVM-15.so.1\n"
           "deadlock:libLLVM-15.so.1\n"
           "deadlock:swrast_dri.so\n";
}

int main(int argc, char** argv) {
    if (vistle_test_early_main != nullptr) vistle_test_early_main(argc, argv);
    // As the command line does before any server runs: a write to a closed
    // peer fails with EPIPE instead of ending the process.
    signal(SIGPIPE, SIG_IGN);
    // Links the app opens go to no browser here, unless a test says where
    // (the programs a test starts inherit this).
    setenv("VISTLE_URL_OPENER", "none", 0);
    // A failed check on a worker thread ends that thread only, as in the app.
    adb_install_thread_ending_aborter();
    int result = 0;
    if (vistle_test_run_each_case_in_own_process != nullptr &&
        vistle_test_run_each_case_in_own_process(argc, argv, &result)) {
        fflush(stdout);
        fflush(stderr);
        _exit(result);
    }
    testing::InitGoogleTest(&argc, argv);
    result = RUN_ALL_TESTS();
    // An in-process adb server keeps its threads (event loop, connections)
    // running to the end; ending without static destruction keeps them from
    // meeting torn-down globals such as the logging library's.
    fflush(stdout);
    fflush(stderr);
    _exit(result);
}
