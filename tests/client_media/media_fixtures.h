#pragma once

// Small fixtures for the media pipeline tests: a log capture, an H.264
// encoder of solid-colour frames, the stream wire format, and sinks that
// record what they receive.

#include <stdint.h>

#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
}

#include "trait/frame_sink.h"
#include "util/log.h"
#include "trait/packet_sink.h"

// Collects the client's log lines (SDL log) while alive.
class LogCapture {
  public:
    LogCapture();
    ~LogCapture();
    bool contains(const std::string& text) const;
    int count(const std::string& text) const;
    std::string all() const;

  private:
    static void output(void* userdata, int category, SDL_LogPriority priority, const char* message);
    mutable std::mutex mutex_;
    std::vector<std::string> lines_;
    SDL_LogOutputFunction previous_;
    void* previous_userdata_;
};

struct YuvColour {
    uint8_t y, u, v;
};

struct EncodedPacket {
    std::vector<uint8_t> data;
    int64_t pts;  // µs; -1 for the configuration packet
    bool key;
};

// Encodes `colours.size()` frames of width x height, one solid colour each,
// with libx264 (global header, no B-frames). The first packet is the
// configuration (SPS/PPS); frame i has pts i * frame_interval.
std::vector<EncodedPacket> encode_h264(int width, int height, const std::vector<YuvColour>& colours,
                                       int64_t frame_interval = 16667);

// The wire format of one media socket.
std::vector<uint8_t> stream_codec_header(uint32_t codec_id);
std::vector<uint8_t> stream_video_header(uint32_t codec_id, uint32_t width, uint32_t height);
std::vector<uint8_t> stream_packet(uint64_t pts_and_flags, const std::vector<uint8_t>& payload);
std::vector<uint8_t> stream_packet(const EncodedPacket& packet);
void append(std::vector<uint8_t>* to, const std::vector<uint8_t>& bytes);

// A packet sink that keeps copies of what it sees.
struct RecordingPacketSink {
    struct Seen {
        std::vector<uint8_t> data;
        int64_t pts;
        int64_t dts;
        bool key;
    };
    RecordingPacketSink();
    RecordingPacketSink(const RecordingPacketSink&) = delete;
    // The sink with a way back to its owner.
    struct Slot {
        vl_packet_sink sink;
        RecordingPacketSink* owner;
    } slot;
    vl_packet_sink* sink() { return &slot.sink; }
    bool fail_open = false;
    int opened = 0;
    int closed = 0;
    int disabled = 0;
    std::function<void()> on_close;  // runs when the source closes the sink
    std::vector<Seen> packets;
};

// A frame sink that keeps the size, format, pts and centre colour of every frame.
struct RecordingFrameSink {
    struct Seen {
        int width;
        int height;
        int format;
        int64_t pts;
        YuvColour centre;
    };
    RecordingFrameSink();
    RecordingFrameSink(const RecordingFrameSink&) = delete;
    struct Slot {
        vl_frame_sink sink;
        RecordingFrameSink* owner;
    } slot;
    vl_frame_sink* sink() { return &slot.sink; }
    int opened = 0;
    int closed = 0;
    bool fail_push = false;

    // Waits until at least `n` frames have arrived (bounded); false on time-out.
    bool wait_frames(size_t n, int timeout_ms = 10000);
    std::vector<Seen> frames() const;

    mutable std::mutex mutex;
    std::condition_variable cond;
    std::vector<Seen> seen;
};

bool near(uint8_t a, uint8_t b, int tolerance = 4);
