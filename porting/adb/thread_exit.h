#pragma once

#include <sys/types.h>

// Ends only the calling thread, at once: no destructors, no at-exit handlers,
// and any lock the thread holds stays held. Threads joining it still return.
// On the process's main thread there is no thread to end on its own, so the
// process ends with `main_thread_status` instead.
//
// glibc's pthread_exit would unwind the stack, and unwinding through a
// noexcept frame (libbase's aborter runs inside one) terminates the process,
// so this uses the raw thread-exit system call.
[[noreturn]] void adb_end_calling_thread(int main_thread_status);

// Installs adb_end_calling_thread as libbase's aborter, so that a failed
// CHECK or a FATAL log ends only the calling thread.
void adb_install_thread_ending_aborter();

// True when called on the process's main thread.
bool adb_is_main_thread();

// True when the thread with this kernel id has ended through
// adb_end_calling_thread or no longer exists.
bool adb_thread_has_ended(pid_t tid);

// Called by a thread whose end someone watches, as it starts: a kernel id
// can be reused, so an old record of the same id is dropped.
void adb_forget_ended_thread_record();
