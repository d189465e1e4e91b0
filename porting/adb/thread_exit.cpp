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
    for (;;) {
        syscall(SYS_exit, 0);
    }
}

void adb_install_thread_ending_aborter() {
    android::base::SetAborter([](const char*) { adb_end_calling_thread(134); });
}
