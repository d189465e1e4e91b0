#pragma once

// Writes the device's media packets, as received and without re-encoding,
// into a container file. It is a packet sink of the video demuxer and of
// the audio demuxer and muxes on its own thread "vistle-recorder".

#include <stdint.h>

#include "options.h"
#include "ring_queue.h"
#include "trait/packet_sink.h"
#include "util/thread.h"

// Packets waiting to be written are bounded, per stream by count and in all
// by size (a few seconds of media): they pile up only while the header waits
// for a stream that never shows up, or while the output stalls. Past the
// bound nothing more is queued and the recording fails; once its header was
// written, what the queues hold is still written and the file finished, as
// on any end.
#define VL_RECORDER_QUEUE_MAX_PACKETS 600
#define VL_RECORDER_QUEUE_MAX_BYTES (64u << 20)

struct AVFormatContext;
struct AVPacket;

struct vl_recorder;

struct vl_recorder_callbacks {
    // Called once from the thread when the recording ends; success is false
    // when it failed. Late packets fail their stream only after it returns.
    void (*on_ended)(struct vl_recorder* recorder, bool success, void* userdata);
};

struct vl_recorder_stream {
    int index;  // in the output, -1 until the stream exists
    int64_t last_pts;  // last written, in the stream's time base
};

struct vl_recorder {
    struct vl_packet_sink video_packet_sink;
    struct vl_packet_sink audio_packet_sink;

    // The audio flag is cleared when the device disables the audio stream.
    bool video;
    bool audio;
    enum vl_orientation orientation;  // rotations only

    char* filename;
    enum vl_record_format format;
    AVFormatContext* ctx;
    bool ctx_ready;  // the output is open: the sinks may add their streams

    vl_thread thread;
    vl_mutex mutex;
    vl_cond cond;
    bool stopped;
    bool failed;  // the recording ended in failure

    vl_ring_queue<AVPacket> video_queue;  // owned packet references
    vl_ring_queue<AVPacket> audio_queue;
    size_t queued_bytes;  // payload of both queues
    bool overflowed;  // a push found the queues full: the recording fails

    bool video_init;
    bool audio_init;
    bool audio_expects_config_packet;

    struct vl_recorder_stream video_stream;
    struct vl_recorder_stream audio_stream;

    const struct vl_recorder_callbacks* cbs;
    void* cbs_userdata;
};

bool vl_recorder_init(struct vl_recorder* recorder, const char* filename, enum vl_record_format format,
                      bool video, bool audio, enum vl_orientation orientation,
                      const struct vl_recorder_callbacks* cbs, void* cbs_userdata);
bool vl_recorder_start(struct vl_recorder* recorder);
void vl_recorder_stop(struct vl_recorder* recorder);
void vl_recorder_join(struct vl_recorder* recorder);
void vl_recorder_destroy(struct vl_recorder* recorder);

// The FFmpeg muxer that writes a record format ("mp4", "matroska", ...).
const char* vl_recorder_get_format_name(enum vl_record_format format);
