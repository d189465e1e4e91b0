#pragma once

// Decodes the packets of one stream and pushes every frame to at most two
// frame sinks. It is a packet sink of its demuxer and runs on that
// demuxer's thread.

#include "trait/frame_sink.h"
#include "trait/packet_sink.h"

struct AVCodec;
struct AVCodecContext;
struct AVFrame;

struct vl_decoder {
    struct vl_packet_sink packet_sink;
    struct vl_frame_source frame_source;
    const char* name;  // "video" or "audio"
    AVCodecContext* codec_context;  // borrowed from the demuxer, set at open
    AVFrame* frame;  // reused for every decoded frame
};

void vl_decoder_init(struct vl_decoder* decoder, const char* name);

// A codec context for `codec`; for video with the hardware device attached
// when the app asks for hardware decoding and the device can be created.
AVCodecContext* vl_codec_context_create(const AVCodec* codec);

// avcodec_send_packet, where an unknown error of a hardware decoder counts as
// success.
int vl_decoder_send_packet(AVCodecContext* codec_context, const AVPacket* packet);

// Whether a decoded frame lives on the hardware device (its plane 3 holds
// the platform pixel buffer). Decide per frame: a decoder that asked for
// the hardware and could not get it delivers software frames.
bool vl_frame_is_hardware(const AVFrame* frame);
