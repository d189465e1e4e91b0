#pragma once

// Delays video frames by a fixed time before passing them on, on the thread
// "vistle-dbuf". The hold time follows the frames' own timestamps through a
// stream clock, so that uneven arrival does not become uneven display.

#include "ring_queue.h"
#include "trait/frame_sink.h"
#include "util/clock.h"
#include "util/thread.h"
#include "util/tick.h"

struct AVFrame;

// Where the buffer reads the time and waits for it (the monotonic clock,
// unless a test sets another with vl_delay_buffer_set_time_source).
struct vl_delay_buffer_time_source {
    vl_tick (*now)(void* userdata);
    // Waits on `cond` (with `mutex` held) until signalled (true) or until
    // `deadline` on this time source has passed (false).
    bool (*wait_until)(vl_cond* cond, vl_mutex* mutex, vl_tick deadline, void* userdata);
    void* userdata;
};

struct vl_delay_buffer {
    struct vl_frame_source frame_source;
    struct vl_frame_sink frame_sink;

    vl_tick delay;
    bool first_frame_asap;  // pass the first frame after open at once

    vl_thread thread;
    vl_mutex mutex;
    vl_cond queue_cond;  // a frame was queued, or stop
    vl_cond wait_cond;   // the clock moved, or stop

    struct vl_clock clock;
    vl_ring_queue<AVFrame> queue;  // owned frame references
    bool stopped;

    struct vl_delay_buffer_time_source time;
};

void vl_delay_buffer_init(struct vl_delay_buffer* db, vl_tick delay, bool first_frame_asap);

// Test seam: replaces the monotonic clock. Call after init, before open.
void vl_delay_buffer_set_time_source(struct vl_delay_buffer* db,
                                     const struct vl_delay_buffer_time_source* time);
