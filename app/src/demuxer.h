#pragma once

// Reads one media stream (video or audio) of the device-side server from its
// socket on the thread "vistle-demuxer" and pushes its packets to at most
// two packet sinks (a decoder, the recorder).
//
// Wire format, all integers big-endian:
//   u32 codec id (0: disabled by the device, 1: configuration error, else a
//   codec tag), then for video u32 width and u32 height, then packets: a
//   12-byte header (u64 pts and flags, u32 payload size) and the payload.

#include <stdint.h>

#include "trait/packet_sink.h"
#include "util/net.h"
#include "util/thread.h"

extern "C" {
#include <libavcodec/codec_id.h>
}

#define VL_MEDIA_FLAG_CONFIG (UINT64_C(1) << 63)
#define VL_MEDIA_FLAG_KEY_FRAME (UINT64_C(1) << 62)
#define VL_MEDIA_PTS_MASK (VL_MEDIA_FLAG_KEY_FRAME - 1)
#define VL_MEDIA_PACKET_HEADER_SIZE 12

// A larger payload size from the device is refused as a broken stream
// rather than allocated.
#define VL_MEDIA_PACKET_MAX_SIZE (64u * 1024 * 1024)

#define VL_STREAM_CODEC_ID_DISABLED 0
#define VL_STREAM_CODEC_ID_ERROR 1

#define VL_CODEC_TAG_H264 0x68323634u  // "h264"
#define VL_CODEC_TAG_H265 0x68323635u  // "h265"
#define VL_CODEC_TAG_AV1 0x00617631u   // "av1"
#define VL_CODEC_TAG_OPUS 0x6F707573u  // "opus"
#define VL_CODEC_TAG_AAC 0x00616163u   // "aac"
#define VL_CODEC_TAG_FLAC 0x666C6163u  // "flac"
#define VL_CODEC_TAG_RAW 0x00726177u   // "raw"

enum vl_demuxer_status {
    VL_DEMUXER_STATUS_EOS = 0,       // the socket ended
    VL_DEMUXER_STATUS_DISABLED = 1,  // the device disabled the stream
    VL_DEMUXER_STATUS_ERROR = 2,     // anything else
};

struct vl_demuxer;

struct vl_demuxer_callbacks {
    // The thread's last act, called exactly once.
    void (*on_ended)(struct vl_demuxer* demuxer, enum vl_demuxer_status status, void* userdata);
};

struct vl_demuxer {
    struct vl_packet_source packet_source;  // first member: a demuxer is a packet source
    const char* name;  // "video" or "audio"
    vl_socket socket;
    vl_thread thread;
    const struct vl_demuxer_callbacks* cbs;
    void* cbs_userdata;
};

// The FFmpeg codec of a codec tag; AV_CODEC_ID_NONE (logged) for an unknown one.
enum AVCodecID vl_demuxer_to_avcodec_id(uint32_t codec_tag);

void vl_demuxer_init(struct vl_demuxer* demuxer, const char* name, vl_socket socket,
                     const struct vl_demuxer_callbacks* cbs, void* cbs_userdata);
bool vl_demuxer_start(struct vl_demuxer* demuxer);
void vl_demuxer_join(struct vl_demuxer* demuxer);

// Reads one packet header and payload into `packet` (which must be blank).
// False when the stream ended, broke or was refused.
bool vl_demuxer_recv_packet(struct vl_demuxer* demuxer, AVPacket* packet);
