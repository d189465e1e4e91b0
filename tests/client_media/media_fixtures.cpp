/*
 * Test fixtures for the media pipeline. A scoped hook on SDL's log output records messages, and a
 * libx264 encoder turns a list of solid YUV colours into packets. Builders produce the big-endian
 * socket framing, and packet and frame sinks record what they receive. Each sink type shares one
 * static ops table, and each callback reaches its own recorder through the Slot that stores the
 * sink beside an owner pointer. LogCapture puts back the previous output when destroyed, so
 * captures nest in stack order.
 */
#include "media_fixtures.h"

#include <string.h>

#include <chrono>

extern "C" {
#include <libavutil/frame.h>
#include <libavutil/opt.h>
}

#include "trait/packet_sink.h"

namespace {

// Swallows the warm-up message so that it never reaches the real log output.
void discard_log(void*, int, SDL_LogPriority, const char*) {}

// SDL creates its log lock on the first message that passes the priority
// filter, without a lock; threads that log first at the same time race on
// it. Have it created here, on the main thread, before any test starts.
struct SdlLogLockCreated {
    SdlLogLockCreated() {
        SDL_LogOutputFunction previous;
        void* previous_userdata;
        SDL_LogGetOutputFunction(&previous, &previous_userdata);
        SDL_LogSetOutputFunction(discard_log, nullptr);
        // Critical is SDL's highest priority, so this message passes the filter whatever the
        // level.
        SDL_LogCritical(SDL_LOG_CATEGORY_TEST, "log lock");
        SDL_LogSetOutputFunction(previous, previous_userdata);
    }
} sdl_log_lock_created;

}  // namespace

LogCapture::LogCapture() {
    SDL_LogGetOutputFunction(&previous_, &previous_userdata_);
    // Messages arrive on whichever thread logs, so every access to lines_ goes through mutex_.
    SDL_LogSetOutputFunction(output, this);
}

LogCapture::~LogCapture() {
    SDL_LogSetOutputFunction(previous_, previous_userdata_);
}

void LogCapture::output(void* userdata, int, SDL_LogPriority, const char* message) {
    auto* self = static_cast<LogCapture*>(userdata);
    std::lock_guard<std::mutex> lock(self->mutex_);
    self->lines_.emplace_back(message);
}

bool LogCapture::contains(const std::string& text) const {
    return count(text) > 0;
}

// Counts lines that contain text as a substring; a line holding it twice still counts once.
int LogCapture::count(const std::string& text) const {
    std::lock_guard<std::mutex> lock(mutex_);
    int n = 0;
    for (const std::string& line : lines_) {
        if (line.find(text) != std::string::npos) {
            ++n;
        }
    }
    return n;
}

// Each line is followed by a newline; the result is empty when nothing was logged.
std::string LogCapture::all() const {
    std::lock_guard<std::mutex> lock(mutex_);
    std::string text;
    for (const std::string& line : lines_) {
        text += line + "\n";
    }
    return text;
}

// Returns an empty vector when libx264 is missing or will not open, so callers check the size
// before indexing.
std::vector<EncodedPacket> encode_h264(int width, int height, const std::vector<YuvColour>& colours,
                                       int64_t frame_interval) {
    std::vector<EncodedPacket> out;
    // The encoder's statistics on close are noise here.
    av_log_set_level(AV_LOG_ERROR);
    const AVCodec* codec = avcodec_find_encoder_by_name("libx264");
    if (!codec) {
        return out;
    }
    AVCodecContext* ctx = avcodec_alloc_context3(codec);
    ctx->width = width;
    ctx->height = height;
    ctx->pix_fmt = AV_PIX_FMT_YUV420P;
    // Microsecond time base: a frame's pts is i * frame_interval in µs, e.g. frame 3 at 16667 is
    // 50001.
    ctx->time_base = {1, 1000000};
    ctx->framerate = {60, 1};
    ctx->gop_size = 30;
    // Without B-frames, packets leave in frame order with increasing pts.
    ctx->max_b_frames = 0;
    // The global header places SPS/PPS in extradata instead of in-band, so it can be emitted below
    // as a packet of its own.
    ctx->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    av_opt_set(ctx->priv_data, "preset", "ultrafast", 0);
    av_opt_set(ctx->priv_data, "tune", "zerolatency", 0);
    if (avcodec_open2(ctx, codec, nullptr) < 0) {
        avcodec_free_context(&ctx);
        return out;
    }
    // The configuration packet comes first, with pts -1 and not marked key.
    out.push_back({std::vector<uint8_t>(ctx->extradata, ctx->extradata + ctx->extradata_size), -1, false});

    AVFrame* frame = av_frame_alloc();
    frame->width = width;
    frame->height = height;
    frame->format = AV_PIX_FMT_YUV420P;
    av_frame_get_buffer(frame, 0);
    AVPacket* packet = av_packet_alloc();

    // Moves every packet the encoder has ready into out.
    auto drain = [&]() {
        while (avcodec_receive_packet(ctx, packet) == 0) {
            out.push_back({std::vector<uint8_t>(packet->data, packet->data + packet->size), packet->pts,
                           (packet->flags & AV_PKT_FLAG_KEY) != 0});
            av_packet_unref(packet);
        }
    };
    for (size_t i = 0; i < colours.size(); ++i) {
        av_frame_make_writable(frame);
        for (int plane = 0; plane < 3; ++plane) {
            uint8_t value = plane == 0 ? colours[i].y : plane == 1 ? colours[i].u : colours[i].v;
            // 4:2:0 chroma planes have half the rows, e.g. 64 luma rows and 32 chroma rows;
            // filling linesize * rows also covers row padding.
            int rows = plane == 0 ? height : height / 2;
            memset(frame->data[plane], value, static_cast<size_t>(frame->linesize[plane]) * rows);
        }
        frame->pts = static_cast<int64_t>(i) * frame_interval;
        avcodec_send_frame(ctx, frame);
        drain();
    }
    // A null frame flushes the encoder so that the last frames come out.
    avcodec_send_frame(ctx, nullptr);
    drain();

    av_packet_free(&packet);
    av_frame_free(&frame);
    avcodec_free_context(&ctx);
    return out;
}

// Writes most significant byte first: 0x01020304 gives 01 02 03 04.
static void put_be32(std::vector<uint8_t>* out, uint32_t value) {
    for (int shift = 24; shift >= 0; shift -= 8) {
        out->push_back(static_cast<uint8_t>(value >> shift));
    }
}

std::vector<uint8_t> stream_codec_header(uint32_t codec_id) {
    std::vector<uint8_t> out;
    put_be32(&out, codec_id);
    return out;
}

std::vector<uint8_t> stream_video_header(uint32_t codec_id, uint32_t width, uint32_t height) {
    std::vector<uint8_t> out;
    put_be32(&out, codec_id);
    put_be32(&out, width);
    put_be32(&out, height);
    return out;
}

std::vector<uint8_t> stream_packet(uint64_t pts_and_flags, const std::vector<uint8_t>& payload) {
    std::vector<uint8_t> out;
    // A 12-byte header (high and low words of pts_and_flags, then payload size) precedes the
    // payload.
    put_be32(&out, static_cast<uint32_t>(pts_and_flags >> 32));
    put_be32(&out, static_cast<uint32_t>(pts_and_flags));
    put_be32(&out, static_cast<uint32_t>(payload.size()));
    append(&out, payload);
    return out;
}

std::vector<uint8_t> stream_packet(const EncodedPacket& packet) {
    // A negative pts sets bit 63 alone; a key frame adds bit 62. For example, pts 16667 key gives
    // 0x400000000000411B.
    uint64_t header = packet.pts < 0 ? UINT64_C(1) << 63 : static_cast<uint64_t>(packet.pts);
    if (packet.key) {
        header |= UINT64_C(1) << 62;
    }
    return stream_packet(header, packet.data);
}

void append(std::vector<uint8_t>* to, const std::vector<uint8_t>& bytes) {
    to->insert(to->end(), bytes.begin(), bytes.end());
}

static RecordingPacketSink* packet_recorder(vl_packet_sink* sink) {
    // Goes from the sink stored in a Slot to the recorder stored beside it.
    return VL_SINK_OWNER(sink, RecordingPacketSink::Slot, sink)->owner;
}

RecordingPacketSink::RecordingPacketSink() {
    // Shared by every instance; the state of each one is reached through its owner.
    static const vl_packet_sink_ops ops = {
        .open = [](vl_packet_sink* sink, AVCodecContext*) {
            RecordingPacketSink* self = packet_recorder(sink);
            // The call is counted even when fail_open makes it fail.
            ++self->opened;
            return !self->fail_open;
        },
        .close =
            [](vl_packet_sink* sink) {
                RecordingPacketSink* recorder = packet_recorder(sink);
                ++recorder->closed;
                if (recorder->on_close) {
                    recorder->on_close();
                }
            },
        .push = [](vl_packet_sink* sink, const AVPacket* packet) {
            // The bytes are copied into the record; the AVPacket itself is not stored.
            packet_recorder(sink)->packets.push_back({std::vector<uint8_t>(packet->data, packet->data + packet->size),
                                                      packet->pts, packet->dts,
                                                      (packet->flags & AV_PKT_FLAG_KEY) != 0});
            return true;
        },
        .disable = [](vl_packet_sink* sink) { ++packet_recorder(sink)->disabled; },
    };
    slot.sink.ops = &ops;
    slot.owner = this;
}

static RecordingFrameSink* frame_recorder(vl_frame_sink* sink) {
    return VL_SINK_OWNER(sink, RecordingFrameSink::Slot, sink)->owner;
}

RecordingFrameSink::RecordingFrameSink() {
    static const vl_frame_sink_ops ops = {
        .open = [](vl_frame_sink* sink, const AVCodecContext*) {
            ++frame_recorder(sink)->opened;
            return true;
        },
        .close = [](vl_frame_sink* sink) { ++frame_recorder(sink)->closed; },
        .push = [](vl_frame_sink* sink, const AVFrame* frame) {
            RecordingFrameSink* self = frame_recorder(sink);
            // Formats other than YUV420P leave the centre at zero.
            Seen seen = {frame->width, frame->height, frame->format, frame->pts, {0, 0, 0}};
            if (frame->format == AV_PIX_FMT_YUV420P) {
                // Chroma is sampled at half the coordinates: for 64x64, luma at (32,32) and chroma
                // at (16,16).
                int x = frame->width / 2;
                int y = frame->height / 2;
                seen.centre.y = frame->data[0][y * frame->linesize[0] + x];
                seen.centre.u = frame->data[1][(y / 2) * frame->linesize[1] + x / 2];
                seen.centre.v = frame->data[2][(y / 2) * frame->linesize[2] + x / 2];
            }
            std::lock_guard<std::mutex> lock(self->mutex);
            self->seen.push_back(seen);
            // Wakes wait_frames on each frame.
            self->cond.notify_all();
            // The frame is recorded even when fail_push makes the push report failure.
            return !self->fail_push;
        },
    };
    slot.sink.ops = &ops;
    slot.owner = this;
}

bool RecordingFrameSink::wait_frames(size_t n, int timeout_ms) {
    std::unique_lock<std::mutex> lock(mutex);
    // The predicate guards against spurious wake-ups; false when fewer than n frames arrived
    // within the time.
    return cond.wait_for(lock, std::chrono::milliseconds(timeout_ms), [&] { return seen.size() >= n; });
}

std::vector<RecordingFrameSink::Seen> RecordingFrameSink::frames() const {
    std::lock_guard<std::mutex> lock(mutex);
    // Returns a copy taken under the lock, so the caller can read it while frames keep arriving.
    return seen;
}

bool near(uint8_t a, uint8_t b, int tolerance) {
    // Widens to int before subtracting; with tolerance 4, near(100, 104) is true and near(100,
    // 105) is false.
    return abs(int(a) - int(b)) <= tolerance;
}
