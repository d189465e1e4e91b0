#pragma once

// Counts the frames the screen draws and drops, and logs both once per second
// on its own thread. The thread is started once and reused across stop and
// start.

#include <atomic>

#include "util/thread.h"
#include "util/tick.h"

struct vl_fps_counter {
    vl_thread thread;
    vl_mutex mutex;
    vl_cond state_cond;

    bool thread_started;  // owner only

    // Tested by the frame-counting calls without the lock.
    std::atomic<bool> started;

    // Under the mutex.
    bool interrupted;
    vl_tick next_timestamp;
    unsigned nr_rendered;
    unsigned nr_skipped;

    // The clock (vl_tick_now unless a test replaces it after init).
    vl_tick (*now)(void);
};

bool vl_fps_counter_init(struct vl_fps_counter* counter);
void vl_fps_counter_destroy(struct vl_fps_counter* counter);

bool vl_fps_counter_start(struct vl_fps_counter* counter);
void vl_fps_counter_stop(struct vl_fps_counter* counter);
bool vl_fps_counter_is_started(struct vl_fps_counter* counter);

// Both do nothing when the thread never started.
void vl_fps_counter_interrupt(struct vl_fps_counter* counter);
void vl_fps_counter_join(struct vl_fps_counter* counter);

void vl_fps_counter_add_rendered_frame(struct vl_fps_counter* counter);
void vl_fps_counter_add_skipped_frame(struct vl_fps_counter* counter);
