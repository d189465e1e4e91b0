#pragma once

// The contract between a producer of decoded frames (a decoder, the delay
// buffer) and its consumers (the delay buffer, the screen, the audio player).

#include "trait/packet_sink.h"

struct AVCodecContext;
struct AVFrame;

struct vl_frame_sink_ops;

struct vl_frame_sink {
    const struct vl_frame_sink_ops* ops;
};

struct vl_frame_sink_ops {
    bool (*open)(struct vl_frame_sink* sink, const AVCodecContext* codec_context);
    void (*close)(struct vl_frame_sink* sink);
    // The frame stays owned by the caller; a sink may reference it (av_frame_ref).
    bool (*push)(struct vl_frame_sink* sink, const AVFrame* frame);
};

// A producer of frames: same rules as the packet source.
struct vl_frame_source {
    struct vl_frame_sink* sinks[VL_SOURCE_MAX_SINKS];
    unsigned sink_count;
};

void vl_frame_source_init(struct vl_frame_source* source);
void vl_frame_source_add_sink(struct vl_frame_source* source, struct vl_frame_sink* sink);
bool vl_frame_source_sinks_open(struct vl_frame_source* source, const AVCodecContext* codec_context);
void vl_frame_source_sinks_close(struct vl_frame_source* source);
bool vl_frame_source_sinks_push(struct vl_frame_source* source, const AVFrame* frame);
