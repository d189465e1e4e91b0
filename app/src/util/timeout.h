#pragma once

// A time limit: a thread that calls back when the deadline passes, or when
// stopped earlier (the callback runs in both cases).

#include <stdbool.h>

#include "util/thread.h"
#include "util/tick.h"

struct vl_timeout;

struct vl_timeout_callbacks {
    void (*on_timeout)(struct vl_timeout* timeout, void* userdata);
};

typedef struct vl_timeout {
    vl_thread thread;
    vl_tick deadline;
    vl_mutex mutex;
    vl_cond cond;
    bool stopped;
    const struct vl_timeout_callbacks* cbs;
    void* cbs_userdata;
} vl_timeout;

bool vl_timeout_init(vl_timeout* timeout);
void vl_timeout_destroy(vl_timeout* timeout);
bool vl_timeout_start(vl_timeout* timeout, vl_tick deadline, const struct vl_timeout_callbacks* cbs,
                      void* cbs_userdata);
void vl_timeout_stop(vl_timeout* timeout);
void vl_timeout_join(vl_timeout* timeout);
