/*
 * Keeps a fixed array of at most VL_SOURCE_MAX_SINKS sink pointers per source and fans each call
 * out to them, for packet and frame sources alike through the templates below. Sinks are added in
 * order before opening. Opening goes front to back and unwinds on the first refusal, closing goes
 * back to front, and pushing stops at the first sink that fails.
 */
#include <assert.h>

#include "trait/frame_sink.h"
#include "trait/packet_sink.h"

// Packet and frame sources follow the same rules; one template serves both.
namespace {

template <typename Source, typename Sink>
void source_init(Source* source) {
    for (Sink*& sink : source->sinks) {
        sink = nullptr;
    }
    source->sink_count = 0;
}

template <typename Source, typename Sink>
void source_add_sink(Source* source, Sink* sink) {
    // Adding beyond the capacity, or adding a sink without ops, is checked only by these asserts.
    assert(source->sink_count < VL_SOURCE_MAX_SINKS);
    assert(sink && sink->ops);
    source->sinks[source->sink_count++] = sink;
}

template <typename Source>
void source_close_first(Source* source, unsigned count) {
    // Closes sinks count-1 down to 0, the reverse of opening; a count of 0 closes nothing.
    while (count) {
        auto* sink = source->sinks[--count];
        sink->ops->close(sink);
    }
}

template <typename Source, typename Context>
bool source_open(Source* source, Context* codec_context) {
    for (unsigned i = 0; i < source->sink_count; ++i) {
        auto* sink = source->sinks[i];
        if (!sink->ops->open(sink, codec_context)) {
            // Only the sinks before the refusing one are closed: if sink 1 of 2 refuses, i is 1
            // and sink 0 alone is closed, while the refusing sink itself is not.
            source_close_first(source, i);
            return false;
        }
    }
    return true;
}

template <typename Source, typename Item>
bool source_push(Source* source, const Item* item) {
    for (unsigned i = 0; i < source->sink_count; ++i) {
        auto* sink = source->sinks[i];
        // A failing sink ends the push, so later sinks do not get this item and the caller sees
        // false.
        if (!sink->ops->push(sink, item)) {
            return false;
        }
    }
    return true;
}

}  // namespace

void vl_packet_source_init(vl_packet_source* source) {
    source_init<vl_packet_source, vl_packet_sink>(source);
}

void vl_packet_source_add_sink(vl_packet_source* source, vl_packet_sink* sink) {
    source_add_sink(source, sink);
}

bool vl_packet_source_sinks_open(vl_packet_source* source, AVCodecContext* codec_context) {
    return source_open(source, codec_context);
}

void vl_packet_source_sinks_close(vl_packet_source* source) {
    source_close_first(source, source->sink_count);
}

bool vl_packet_source_sinks_push(vl_packet_source* source, const AVPacket* packet) {
    return source_push(source, packet);
}

void vl_packet_source_sinks_disable(vl_packet_source* source) {
    for (unsigned i = 0; i < source->sink_count; ++i) {
        vl_packet_sink* sink = source->sinks[i];
        // disable is optional, so sinks without it are skipped; unlike push, every sink is
        // visited.
        if (sink->ops->disable) {
            sink->ops->disable(sink);
        }
    }
}

void vl_frame_source_init(vl_frame_source* source) {
    source_init<vl_frame_source, vl_frame_sink>(source);
}

void vl_frame_source_add_sink(vl_frame_source* source, vl_frame_sink* sink) {
    source_add_sink(source, sink);
}

bool vl_frame_source_sinks_open(vl_frame_source* source, const AVCodecContext* codec_context) {
    return source_open(source, codec_context);
}

void vl_frame_source_sinks_close(vl_frame_source* source) {
    source_close_first(source, source->sink_count);
}

bool vl_frame_source_sinks_push(vl_frame_source* source, const AVFrame* frame) {
    return source_push(source, frame);
}
