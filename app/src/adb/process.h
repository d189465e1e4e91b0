#pragma once

// The process layer: adb commands spoken of as processes with numbers,
// though none is ever created. Each command runs the in-process adb command
// line on a detached "ADB-<n>" thread; its success and output text are kept
// under its number until a later command with the same number starts.

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>
#include <sys/types.h>

#include "util/thread.h"
#include "util/tick.h"

struct vl_intr;

// From 0 to 9999.
typedef int vl_pid;
#define VL_PROCESS_NONE -1

enum vl_process_result {
    VL_PROCESS_SUCCESS = 0,
    VL_PROCESS_ERROR = 1,  // every number is taken; *pid is VL_PROCESS_NONE
};

// argv is NULL-terminated and begins with the adb program name, which is
// dropped. Returns once the command has started. Fails only when all
// numbers are taken (each must be closed, or forgotten, to be free again).
enum vl_process_result vl_process_start(const char* const argv[], vl_pid* pid);

// Waits while the command runs: 0 when it succeeded, 1 otherwise (also for
// a number that never ran or was forgotten).
int vl_process_await(vl_pid pid);

// Awaits the command, then copies at most len bytes of its output (no
// terminator) and returns how many. The interruptor is not used.
ssize_t vl_process_read_output(struct vl_intr* intr, vl_pid pid, char* data, size_t len);

// Forgets a running number, so that every wait on it ends at once; the
// command itself runs on to its end.
bool vl_process_terminate(vl_pid pid);

// Nothing to release: the command ran on a thread.
void vl_process_close(vl_pid pid);

// Watches a number on a "vistle-proc" thread and calls back once its
// command has ended.
struct vl_process_watcher_callbacks {
    void (*on_terminated)(void* userdata);
};

struct vl_process_watcher {
    vl_pid pid;
    vl_mutex mutex;
    vl_cond cond;
    bool terminated;
    vl_thread thread;
    const struct vl_process_watcher_callbacks* cbs;
    void* cbs_userdata;
};

bool vl_process_watcher(struct vl_process_watcher* watcher, vl_pid pid,
                        const struct vl_process_watcher_callbacks* cbs, void* cbs_userdata);
// True once the command has ended; waits at most until the deadline.
bool vl_process_watcher_timedwait(struct vl_process_watcher* watcher, vl_tick deadline);
void vl_process_watcher_join(struct vl_process_watcher* watcher);
void vl_process_watcher_destroy(struct vl_process_watcher* watcher);

// What the layer runs a command with, replaceable for tests: the command
// line entry, its last-output text, the number draw, and a call at the very
// end of every command thread. A NULL member keeps the default.
struct vl_process_backend {
    int (*commandline)(int argc, const char* const* argv, char** output);
    char* (*last_output)(void);
    uint32_t (*draw)(void);
    void (*thread_ended)(vl_pid pid);
};
void vl_process_set_backend(const struct vl_process_backend* backend);
