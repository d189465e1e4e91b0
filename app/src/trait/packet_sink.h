#pragma once

// The contract between a producer of media packets (a demuxer) and its
// consumers (a decoder, the recorder). Every component embeds its sink as a
// member and recovers itself from the sink pointer (VL_SINK_OWNER).

#include <stddef.h>

struct AVCodecContext;
struct AVPacket;

struct vl_packet_sink_ops;

struct vl_packet_sink {
    const struct vl_packet_sink_ops* ops;
};

struct vl_packet_sink_ops {
    // Called on the producing thread once the codec is open; false refuses the stream.
    bool (*open)(struct vl_packet_sink* sink, AVCodecContext* codec_context);
    void (*close)(struct vl_packet_sink* sink);
    // The packet stays owned by the caller; a sink that keeps it takes a reference.
    // A configuration packet has pts == AV_NOPTS_VALUE.
    bool (*push)(struct vl_packet_sink* sink, const AVPacket* packet);
    // Optional (may be null): the device disabled the stream before it started.
    void (*disable)(struct vl_packet_sink* sink);
};

// Recovers the component that embeds `member` from a pointer to that member.
#define VL_SINK_OWNER(ptr, type, member) \
    (reinterpret_cast<type*>(reinterpret_cast<char*>(ptr) - offsetof(type, member)))

#define VL_SOURCE_MAX_SINKS 2

// A producer of packets: at most VL_SOURCE_MAX_SINKS sinks, opened in order,
// closed in reverse order, pushed to in order until the first failure.
struct vl_packet_source {
    struct vl_packet_sink* sinks[VL_SOURCE_MAX_SINKS];
    unsigned sink_count;
};

void vl_packet_source_init(struct vl_packet_source* source);
void vl_packet_source_add_sink(struct vl_packet_source* source, struct vl_packet_sink* sink);
// On a failure the sinks already opened are closed again (in reverse order).
bool vl_packet_source_sinks_open(struct vl_packet_source* source, AVCodecContext* codec_context);
void vl_packet_source_sinks_close(struct vl_packet_source* source);
bool vl_packet_source_sinks_push(struct vl_packet_source* source, const AVPacket* packet);
void vl_packet_source_sinks_disable(struct vl_packet_source* source);
