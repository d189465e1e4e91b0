#pragma once

// Hands the newest video frame from a producer thread to the main thread.
// It holds one frame: a frame not consumed before the next push is replaced
// (and reported as skipped). Frames change hands by swapping references.

#include "util/thread.h"

struct AVFrame;

struct vl_frame_buffer {
    AVFrame* pending_frame;
    AVFrame* tmp_frame;  // spare, always blank between calls
    vl_mutex mutex;
    bool pending_frame_consumed;
};

bool vl_frame_buffer_init(struct vl_frame_buffer* fb);
void vl_frame_buffer_destroy(struct vl_frame_buffer* fb);

// References `frame` as the pending one. When given, `previous_skipped` tells
// whether the frame it replaced was never consumed.
bool vl_frame_buffer_push(struct vl_frame_buffer* fb, const AVFrame* frame, bool* previous_skipped);

// Moves the pending frame's references into `dst`, which must be blank.
void vl_frame_buffer_consume(struct vl_frame_buffer* fb, AVFrame* dst);
