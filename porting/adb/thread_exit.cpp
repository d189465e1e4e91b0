#include "thread_exit.h"

#include <stdio.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <android-base/logging.h>

bool adb_is_main_thread() {
    return syscall(SYS_gettid) == getpid();
}

void adb_end_calling_thread(int main_thread_status) {
    if (adb_is_main_thread()) {
        fflush(nullptr);
        _exit(main_thread_status);
    }
#if defined(VISTLE_SANITIZER_BUILD)
    // The sanitizers' runtimes keep per-thread records that only a normal
    // thread exit releases; a thread that vanishes under them corrupts the
    // next thread created. Under a sanitizer the thread stops for good
    // instead: it does nothing more and holds what it held, but a join on it
    // does not return (tests that join an ended thread skip such builds).
    for (;;) {
        pause();
    }
#else
    for (;;) {
        syscall(SYS_exit, 0);
    }
#endif
}

void adb_install_thread_ending_aborter() {
    android::base::SetAborter([](const char*) { adb_end_calling_thread(134); });
}
