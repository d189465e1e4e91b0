#include "thread_exit.h"

#include <errno.h>
#include <stdio.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>

#include <android-base/logging.h>

namespace {

// The most recent threads ended on purpose. A fixed ring of atomics: the
// ending thread may hold any lock, so it must not take one here.
constexpr size_t kEndedRingSize = 256;
std::atomic<pid_t> ended_threads[kEndedRingSize];
std::atomic<size_t> ended_next{0};

void remember_ended_thread(pid_t tid) {
    ended_threads[ended_next.fetch_add(1) % kEndedRingSize].store(tid);
}

}  // namespace

bool adb_thread_has_ended(pid_t tid) {
    for (auto& ended : ended_threads) {
        if (ended.load() == tid) return true;
    }
    return syscall(SYS_tgkill, getpid(), tid, 0) != 0 && errno == ESRCH;
}

void adb_forget_ended_thread_record() {
    pid_t self = static_cast<pid_t>(syscall(SYS_gettid));
    for (auto& ended : ended_threads) {
        pid_t expected = self;
        ended.compare_exchange_strong(expected, 0);
    }
}

bool adb_is_main_thread() {
    return syscall(SYS_gettid) == getpid();
}

void adb_end_calling_thread(int main_thread_status) {
    if (adb_is_main_thread()) {
        fflush(nullptr);
        _exit(main_thread_status);
    }
    remember_ended_thread(static_cast<pid_t>(syscall(SYS_gettid)));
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
