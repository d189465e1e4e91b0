/*
 * Keeps one pending frame and one blank spare. Push references the new frame into the spare and
 * swaps the two under the mutex, and consume moves the pending frame out, leaving it blank. The
 * consumed flag is set by consume and cleared by push, and tells push whether the frame it
 * replaced was ever taken.
 */
#include "frame_buffer.h"

extern "C" {
#include <libavutil/frame.h>
}

#include "util/log.h"

bool vl_frame_buffer_init(vl_frame_buffer* fb) {
    fb->pending_frame = av_frame_alloc();
    if (!fb->pending_frame) {
        LOG_OOM();
        return false;
    }
    fb->tmp_frame = av_frame_alloc();
    if (!fb->tmp_frame) {
        LOG_OOM();
        av_frame_free(&fb->pending_frame);
        return false;
    }
    if (!vl_mutex_init(&fb->mutex)) {
        av_frame_free(&fb->pending_frame);
        av_frame_free(&fb->tmp_frame);
        return false;
    }
    // Starting as consumed means the first push never reports a skip.
    fb->pending_frame_consumed = true;
    return true;
}

void vl_frame_buffer_destroy(vl_frame_buffer* fb) {
    vl_mutex_destroy(&fb->mutex);
    av_frame_free(&fb->pending_frame);
    av_frame_free(&fb->tmp_frame);
}

bool vl_frame_buffer_push(vl_frame_buffer* fb, const AVFrame* frame, bool* previous_skipped) {
    // Reference outside the lock: only the producer touches the spare frame.
    int r = av_frame_ref(fb->tmp_frame, frame);
    if (r) {
        LOGE("Could not ref frame: %d", r);
        return false;
    }

    vl_mutex_lock(&fb->mutex);
    AVFrame* previous = fb->pending_frame;
    fb->pending_frame = fb->tmp_frame;
    fb->tmp_frame = previous;
    // Dropping the replaced frame's references makes the spare blank again for the next push.
    av_frame_unref(fb->tmp_frame);
    if (previous_skipped) {
        *previous_skipped = !fb->pending_frame_consumed;
    }
    fb->pending_frame_consumed = false;
    vl_mutex_unlock(&fb->mutex);
    return true;
}

void vl_frame_buffer_consume(vl_frame_buffer* fb, AVFrame* dst) {
    vl_mutex_lock(&fb->mutex);
    fb->pending_frame_consumed = true;
    // Leaves pending_frame blank until the next push swaps in a new frame.
    av_frame_move_ref(dst, fb->pending_frame);
    vl_mutex_unlock(&fb->mutex);
}
