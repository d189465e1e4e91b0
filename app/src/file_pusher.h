#ifndef VL_FILE_PUSHER_H
#define VL_FILE_PUSHER_H

#include <cstddef>

#include "util/intr.h"
#include "util/thread.h"

// Files dropped on the window go to the device on their own thread
// ("vistle-file"): packages are installed, anything else is pushed.

#define VL_FILE_PUSHER_DEFAULT_PUSH_TARGET "/sdcard/Download/"

enum vl_file_pusher_action {
    VL_FILE_PUSHER_ACTION_INSTALL = 0,
    VL_FILE_PUSHER_ACTION_PUSH = 1,
};

struct vl_file_pusher_request {
    enum vl_file_pusher_action action;
    char *file; // owned
};

struct vl_file_pusher {
    char *serial; // owned
    const char *push_target;

    vl_thread thread;
    vl_mutex mutex;
    vl_cond event_cond;
    bool stopped;
    bool thread_started;

    // Growable ring of pending requests, oldest at origin.
    struct {
        size_t cap;
        size_t origin;
        size_t size;
        struct vl_file_pusher_request *data;
    } queue;

    // The running adb command is interrupted through it on stop.
    struct vl_intr intr;
};

// push_target may be null for the default folder.
bool vl_file_pusher_init(struct vl_file_pusher *fp, const char *serial, const char *push_target);
void vl_file_pusher_destroy(struct vl_file_pusher *fp);

// Queues a request; the pusher takes over the file name when it returns true
// (on false the caller still owns it). The first request starts the thread.
bool vl_file_pusher_request(struct vl_file_pusher *fp, enum vl_file_pusher_action action, char *file);

// Ends the thread, interrupting a running push or install; requests still
// queued are never executed.
void vl_file_pusher_stop(struct vl_file_pusher *fp);
void vl_file_pusher_join(struct vl_file_pusher *fp);

#endif
