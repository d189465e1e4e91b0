/*
 * Holds decoded frames on a queue and releases them to the downstream sinks, from a thread, after
 * the configured delay. Push runs on the caller's thread: it updates a stream clock from each
 * frame's timestamp, signals wait_cond, and queues its own reference to the frame. The loop pops
 * the oldest frame, waits until its deadline or a stop, then pushes it and frees its reference.
 * The queue, the clock and stopped are touched only under the mutex. Open creates the thread last,
 * and close joins it before closing the sinks.
 */
#include "delay_buffer.h"

#include <stdint.h>

extern "C" {
#include <libavutil/frame.h>
}

#include "util/log.h"

static vl_delay_buffer* delay_buffer_from_sink(vl_frame_sink* sink) {
    return VL_SINK_OWNER(sink, vl_delay_buffer, frame_sink);
}

// The frames the delay needs at 120 frames per second, twice over. A device
// whose timestamps run ahead of real time would otherwise grow the queue
// without end: each frame is held for the whole delay after the one before.
static size_t max_queued_frames(vl_tick delay) {
    const vl_tick per_second = 2 * 120;
    // The bound is one frame for every VL_TICK_FREQ / 240 ticks of delay, plus 32. No delay gives
    // 32; with VL_TICK_FREQ a multiple of 240, a one-second delay gives 32 + 240 = 272.
    vl_tick frames = delay > 0 ? delay / (VL_TICK_FREQ / per_second) : 0;
    return 32 + (size_t)frames;
}

// Timestamps come from the device and may be anything: the sum saturates.
static vl_tick add_ticks(vl_tick a, vl_tick b) {
    vl_tick sum;
    // Overflow is possible only when both operands have the same sign, so the sign of b picks the
    // bound: INT64_MAX - 1 plus 5 gives INT64_MAX.
    if (__builtin_add_overflow(a, b, &sum)) {
        return b > 0 ? INT64_MAX : INT64_MIN;
    }
    return sum;
}

static vl_tick monotonic_now(void*) {
    return vl_tick_now();
}

static bool monotonic_wait_until(vl_cond* cond, vl_mutex* mutex, vl_tick deadline, void*) {
    return vl_cond_timedwait(cond, mutex, deadline);
}

static void release_frame(AVFrame* frame) {
    av_frame_unref(frame);
    av_frame_free(&frame);
}

static void release_queued_frames(vl_delay_buffer* db) {
    while (AVFrame* frame = vl_ring_queue_pop(&db->queue)) {
        release_frame(frame);
    }
    vl_ring_queue_destroy(&db->queue);
}

static int delay_buffer_loop(void* data) {
    vl_delay_buffer* db = static_cast<vl_delay_buffer*>(data);
    for (;;) {
        vl_mutex_lock(&db->mutex);
        while (!db->stopped && vl_ring_queue_is_empty(&db->queue)) {
            vl_cond_wait(&db->queue_cond, &db->mutex);
        }
        if (db->stopped) {
            vl_mutex_unlock(&db->mutex);
            break;
        }

        AVFrame* frame = vl_ring_queue_pop(&db->queue);
        // The current time is read once per frame, so now + delay caps the hold at the delay
        // counted from when the frame left the queue, whatever the clock estimates.
        vl_tick now = db->time.now(db->time.userdata);
        // Every push moves the clock and signals, so the deadline follows
        // the refreshed estimate.
        while (!db->stopped) {
            vl_tick deadline = add_ticks(now, db->delay);
            // This maps the frame's timestamp to system time through the clock and adds the delay;
            // the earlier of the two deadlines wins.
            vl_tick by_pts = add_ticks(vl_clock_to_system_time(&db->clock, frame->pts), db->delay);
            if (by_pts < deadline) {
                deadline = by_pts;
            }
            if (!db->time.wait_until(&db->wait_cond, &db->mutex, deadline, db->time.userdata)) {
                break;  // timed out, or the deadline had already passed
            }
        }
        // Stopped is read under the lock, since close may set it at any moment.
        bool stopped = db->stopped;
        vl_mutex_unlock(&db->mutex);

        if (stopped) {
            // A stop drops the frame in hand without showing it.
            release_frame(frame);
            break;
        }
        // The push runs without the lock, so new frames can be queued meanwhile.
        bool ok = vl_frame_source_sinks_push(&db->frame_source, frame);
        release_frame(frame);
        if (!ok) {
            LOGE("Delayed frame could not be pushed, stopping");
            vl_mutex_lock(&db->mutex);
            // Setting stopped makes later pushes fail, so the producer learns that the chain
            // downstream broke.
            db->stopped = true;
            vl_mutex_unlock(&db->mutex);
            break;
        }
    }

    vl_mutex_lock(&db->mutex);
    // Frames still queued after a stop are freed here by the thread, before close returns from its
    // join.
    release_queued_frames(db);
    vl_mutex_unlock(&db->mutex);
    LOGD("Buffering thread ended");
    return 0;
}

static bool delay_buffer_open(vl_frame_sink* sink, const AVCodecContext* codec_context) {
    vl_delay_buffer* db = delay_buffer_from_sink(sink);
    if (!vl_mutex_init(&db->mutex)) {
        return false;
    }
    if (!vl_cond_init(&db->queue_cond)) {
        vl_mutex_destroy(&db->mutex);
        return false;
    }
    if (!vl_cond_init(&db->wait_cond)) {
        vl_cond_destroy(&db->queue_cond);
        vl_mutex_destroy(&db->mutex);
        return false;
    }
    vl_clock_init(&db->clock);
    vl_ring_queue_init(&db->queue);

    if (!vl_frame_source_sinks_open(&db->frame_source, codec_context)) {
        vl_cond_destroy(&db->wait_cond);
        vl_cond_destroy(&db->queue_cond);
        vl_mutex_destroy(&db->mutex);
        return false;
    }
    // The thread starts last, once the mutex, the conditions, the clock, the queue and the sinks
    // it uses are ready. Each failure undoes the earlier steps.
    if (!vl_thread_create(&db->thread, delay_buffer_loop, "vistle-dbuf", db)) {
        LOGE("Could not start buffering thread");
        vl_frame_source_sinks_close(&db->frame_source);
        vl_cond_destroy(&db->wait_cond);
        vl_cond_destroy(&db->queue_cond);
        vl_mutex_destroy(&db->mutex);
        return false;
    }
    return true;
}

static void delay_buffer_close(vl_frame_sink* sink) {
    vl_delay_buffer* db = delay_buffer_from_sink(sink);
    vl_mutex_lock(&db->mutex);
    db->stopped = true;
    // The loop may be waiting on either condition, so both are signalled.
    vl_cond_signal(&db->queue_cond);
    vl_cond_signal(&db->wait_cond);
    vl_mutex_unlock(&db->mutex);

    // The sinks are closed only after the join, so the loop never pushes into a closed sink.
    vl_thread_join(&db->thread, nullptr);
    vl_frame_source_sinks_close(&db->frame_source);
    vl_cond_destroy(&db->wait_cond);
    vl_cond_destroy(&db->queue_cond);
    vl_mutex_destroy(&db->mutex);
}

static bool delay_buffer_push(vl_frame_sink* sink, const AVFrame* frame) {
    vl_delay_buffer* db = delay_buffer_from_sink(sink);
    vl_mutex_lock(&db->mutex);
    if (db->stopped) {
        vl_mutex_unlock(&db->mutex);
        return false;
    }

    // Every frame feeds the clock, whether it is queued or not, and wakes a waiting loop so that
    // it recomputes its deadline.
    vl_clock_update(&db->clock, db->time.now(db->time.userdata), frame->pts);
    vl_cond_signal(&db->wait_cond);

    // While first_frame_asap is set and clock.range is 1, the frame goes straight to the sinks on
    // the caller's thread, bypassing the queue and the delay.
    if (db->first_frame_asap && db->clock.range == 1) {
        vl_mutex_unlock(&db->mutex);
        return vl_frame_source_sinks_push(&db->frame_source, frame);
    }

    AVFrame* delayed = av_frame_alloc();
    if (!delayed) {
        LOG_OOM();
        vl_mutex_unlock(&db->mutex);
        return false;
    }
    // The queue keeps its own reference, and the caller's frame stays untouched.
    if (av_frame_ref(delayed, frame)) {
        LOG_OOM();
        av_frame_free(&delayed);
        vl_mutex_unlock(&db->mutex);
        return false;
    }
    // At the bound, the oldest frame is dropped before the new one is added, so the queue never
    // exceeds max_queued_frames.
    if (db->queue.size >= max_queued_frames(db->delay)) {
        // The newest frame matters most: the oldest waiting one is never shown.
        LOGV("Delay buffer full, dropping its oldest frame");
        release_frame(vl_ring_queue_pop(&db->queue));
    }
    if (!vl_ring_queue_push(&db->queue, delayed)) {
        vl_mutex_unlock(&db->mutex);
        LOG_OOM();
        release_frame(delayed);
        return false;
    }

    vl_cond_signal(&db->queue_cond);
    vl_mutex_unlock(&db->mutex);
    return true;
}

void vl_delay_buffer_init(vl_delay_buffer* db, vl_tick delay, bool first_frame_asap) {
    static const vl_frame_sink_ops ops = {
        .open = delay_buffer_open,
        .close = delay_buffer_close,
        .push = delay_buffer_push,
    };
    db->delay = delay;
    db->first_frame_asap = first_frame_asap;
    db->stopped = false;
    vl_frame_source_init(&db->frame_source);
    db->frame_sink.ops = &ops;
    // The default time source is the monotonic clock, with no userdata.
    db->time = {monotonic_now, monotonic_wait_until, nullptr};
}

void vl_delay_buffer_set_time_source(vl_delay_buffer* db, const vl_delay_buffer_time_source* time) {
    db->time = *time;
}
