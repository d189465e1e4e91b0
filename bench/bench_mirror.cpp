// A 1080p H.264 stream at 60 fps from the simulated device through the
// in-process adb server, the tunnel, the demuxer, the merger and the decoder
// to a frame sink, beside a plain libavcodec decode of the same packets in
// the same run. Prints the latency per frame from the packet's arrival (the
// demuxer has read its last byte) to the decoded frame (median and 99th
// percentile), the sustained frame rate, the plain decode time and the ratio
// of the two. Goal: under 2 ms per frame beyond decoding, 60 fps held, no
// frame lost. VISTLE_BENCH_MIRROR_FRAMES sets the length (default 600).
//
//   build/bin/bench_mirror
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
}

#include "adb_fixture.h"
#include "decoder.h"
#include "demuxer.h"
#include "devsim/device_simulator.h"
#include "server.h"
#include "util/tick.h"

namespace {

constexpr int kWidth = 1920;
constexpr int kHeight = 1080;
constexpr int kFps = 60;

// A missing, zero or non-numeric value gives 600, since strtoul returns 0 when it finds no digits.
uint32_t bench_frames() {
    const char* frames = getenv("VISTLE_BENCH_MIRROR_FRAMES");
    uint32_t n = frames ? static_cast<uint32_t>(strtoul(frames, nullptr, 10)) : 600;
    return n ? n : 600;
}

// Filled by the server callbacks on their thread; main waits on cond until state leaves 0.
struct Connection {
    std::mutex mutex;
    std::condition_variable cond;
    int state = 0;  // 1 connected, -1 failed
};

void set_state(void* userdata, int state) {
    auto* c = static_cast<Connection*>(userdata);
    std::lock_guard<std::mutex> lock(c->mutex);
    c->state = state;
    c->cond.notify_all();
}

// The first entry reports failure (-1) and the second success (1), which ends main's wait; the
// third does nothing.
const vl_server_callbacks kServerCallbacks = {
    [](vl_server*, void* userdata) { set_state(userdata, -1); },
    [](vl_server*, void* userdata) { set_state(userdata, 1); },
    [](vl_server*, void*) {},
};

// First sink of the demuxer: the arrival time of each packet, and a copy of
// it for the plain decode.
struct ArrivalSink {
    // The sink sits beside a pointer back to its owner, so the push callback, which gets only the
    // vl_packet_sink*, recovers the ArrivalSink through VL_SINK_OWNER.
    struct {
        vl_packet_sink sink;
        ArrivalSink* owner;
    } slot;
    std::mutex mutex;
    // Frames are matched to packets by pts; a repeated pts keeps only the later arrival.
    std::map<int64_t, vl_tick> arrival;  // by pts
    // Clones owned here, decoded again by plain_decode and freed at the end of main.
    std::vector<AVPacket*> packets;
};

// The decoder's frame sink: latency of each frame and when it came.
struct FrameTimes {
    struct Slot {
        vl_frame_sink sink;
        FrameTimes* owner;
    } slot;
    ArrivalSink* arrivals;
    std::mutex mutex;
    std::condition_variable cond;
    std::vector<double> latency_ms;
    // Zero means no frame yet; first and last frame times give the sustained rate.
    vl_tick first = 0;
    vl_tick last = 0;
};

const vl_packet_sink_ops kArrivalOps = {
    [](vl_packet_sink*, AVCodecContext*) { return true; },
    [](vl_packet_sink*) {},
    [](vl_packet_sink* sink, const AVPacket* packet) {
        // Stamped before taking the mutex, so waiting for the lock does not move the arrival later
        // and shrink the measured latency.
        vl_tick now = vl_tick_now();
        auto* self = VL_SINK_OWNER(sink, decltype(ArrivalSink::slot), sink)->owner;
        std::lock_guard<std::mutex> lock(self->mutex);
        self->arrival[packet->pts] = now;
        // The packet is only borrowed for this call, so a new reference is kept for the plain
        // decode.
        self->packets.push_back(av_packet_clone(packet));
        return true;
    },
    nullptr,
};

const vl_frame_sink_ops kFrameOps = {
    [](vl_frame_sink*, const AVCodecContext*) { return true; },
    [](vl_frame_sink*) {},
    [](vl_frame_sink* sink, const AVFrame* frame) {
        // Stamped before either lock, so lock waits are not counted as decode latency.
        vl_tick now = vl_tick_now();
        auto* self = VL_SINK_OWNER(sink, FrameTimes::Slot, sink)->owner;
        vl_tick arrived;
        {
            // The arrivals mutex is released before this sink's own is taken, so the two are never
            // held together.
            std::lock_guard<std::mutex> lock(self->arrivals->mutex);
            arrived = self->arrivals->arrival[frame->pts];
        }
        std::lock_guard<std::mutex> lock(self->mutex);
        // Ticks are divided by 1000 for milliseconds here and by 1e6 for seconds in main, so they
        // count microseconds.
        self->latency_ms.push_back((now - arrived) / 1000.0);
        if (!self->first) self->first = now;
        self->last = now;
        self->cond.notify_all();
        return true;
    },
};

struct Ended {
    std::mutex mutex;
    std::condition_variable cond;
    bool ended = false;
};

void on_demuxer_ended(vl_demuxer*, vl_demuxer_status, void* userdata) {
    auto* e = static_cast<Ended*>(userdata);
    std::lock_guard<std::mutex> lock(e->mutex);
    e->ended = true;
    e->cond.notify_all();
}

const vl_demuxer_callbacks kDemuxerCallbacks = {on_demuxer_ended};

// Takes values by copy so the caller's order survives the sort, and picks the nearest rank: with
// 600 values, p 0.99 gives 0.99 * 599 + 0.5 = 593.51, index 593, and p 0.5 gives index 300.
double percentile(std::vector<double> values, double p) {
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    size_t index = static_cast<size_t>(p * (values.size() - 1) + 0.5);
    return values[index];
}

// Decodes the same packets with libavcodec alone; the time of each
// send-and-receive that produced a frame.
std::vector<double> plain_decode(const std::vector<AVPacket*>& packets) {
    std::vector<double> times;
    const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_H264);
    AVCodecContext* ctx = avcodec_alloc_context3(codec);
    // Low delay asks libavcodec to return each frame as soon as it can rather than hold it for
    // reordering.
    ctx->flags |= AV_CODEC_FLAG_LOW_DELAY;
    avcodec_open2(ctx, codec, nullptr);
    AVFrame* frame = av_frame_alloc();
    for (AVPacket* packet : packets) {
        // Packets without a pts are skipped, as they are left out of the received count in main.
        if (packet->pts == AV_NOPTS_VALUE) continue;
        // The time runs from the send through every frame it yields, so a second frame from one
        // packet is timed from the same start.
        vl_tick start = vl_tick_now();
        avcodec_send_packet(ctx, packet);
        while (avcodec_receive_frame(ctx, frame) == 0) {
            times.push_back((vl_tick_now() - start) / 1000.0);
            av_frame_unref(frame);
        }
    }
    av_frame_free(&frame);
    avcodec_free_context(&ctx);
    return times;
}

}  // namespace

int main() {
    // Set up before anything runs adb, so that run_adb and the server use this environment.
    ClientAdbEnvironment environment;
    setenv("VISTLE_SERVER_PATH", VISTLE_SERVER_FILE, 1);
    const uint32_t frames = bench_frames();

    devsim::DeviceOptions options;
    options.mirror.enabled = true;
    options.mirror.screen_width = kWidth;
    options.mirror.screen_height = kHeight;
    options.mirror.fps = kFps;
    options.mirror.frame_count = frames;
    devsim::DeviceSimulator device(options);
    std::string error;
    if (!device.Start(&error)) {
        fprintf(stderr, "device: %s\n", error.c_str());
        return 1;
    }
    // The simulator listens on loopback; adb connect must succeed before the server can ask for
    // this serial.
    std::string serial = "127.0.0.1:" + std::to_string(device.port());
    CommandResult connect = run_adb({"connect", serial.c_str()});
    if (connect.status != 0) {
        fprintf(stderr, "connect: %s\n", connect.output.c_str());
        return 1;
    }

    Connection connection;
    vl_server server;
    vl_server_params params = {};
    params.scid = 0x1234;
    params.req_serial = serial.c_str();
    params.log_level = VL_LOG_LEVEL_WARN;
    params.video_codec = VL_CODEC_H264;
    params.audio_codec = VL_CODEC_OPUS;
    params.port_range = {27183, 27199};
    params.max_fps = kFps;
    params.video = true;
    params.cleanup = true;
    if (!vl_server_init(&server, &params, &kServerCallbacks, &connection) || !vl_server_start(&server)) {
        return 1;
    }
    {
        std::unique_lock<std::mutex> lock(connection.mutex);
        // The predicate covers a callback that came before the wait; after 30 s with no answer,
        // state is still 0 and counts as failure.
        connection.cond.wait_for(lock, std::chrono::seconds(30), [&] { return connection.state != 0; });
        if (connection.state != 1) {
            fprintf(stderr, "the device-side server did not connect\n");
            return 1;
        }
    }

    ArrivalSink arrivals;
    arrivals.slot = {{&kArrivalOps}, &arrivals};
    FrameTimes times;
    times.slot = {{&kFrameOps}, &times};
    times.arrivals = &arrivals;
    vl_decoder decoder;
    vl_decoder_init(&decoder, "video");
    // Every sink is attached before the demuxer starts, so no packet or frame passes unrecorded.
    vl_frame_source_add_sink(&decoder.frame_source, &times.slot.sink);
    Ended ended;
    vl_demuxer demuxer;
    vl_demuxer_init(&demuxer, "video", server.video_socket, &kDemuxerCallbacks, &ended);
    vl_packet_source_add_sink(&demuxer.packet_source, &arrivals.slot.sink);
    vl_packet_source_add_sink(&demuxer.packet_source, &decoder.packet_sink);
    if (!vl_demuxer_start(&demuxer)) {
        return 1;
    }

    {
        std::unique_lock<std::mutex> lock(times.mutex);
        // Allows the stream's own length plus 30 s: 600 frames at 60 fps wait up to 40 s.
        times.cond.wait_for(lock, std::chrono::seconds(frames / kFps + 30),
                            [&] { return times.latency_ms.size() >= frames; });
    }
    // The server is stopped before the demuxer is joined, as the demuxer reads the server's video
    // socket.
    vl_server_stop(&server);
    vl_demuxer_join(&demuxer);
    vl_server_join(&server);
    vl_server_destroy(&server);

    // Run after the pipeline has stopped, so the two decodes never compete for the CPU.
    std::vector<double> plain = plain_decode(arrivals.packets);
    size_t media_packets = std::count_if(arrivals.packets.begin(), arrivals.packets.end(),
                                         [](const AVPacket* p) { return p->pts != AV_NOPTS_VALUE; });
    for (AVPacket* packet : arrivals.packets) av_packet_free(&packet);

    double seconds = (times.last - times.first) / 1e6;
    // n frames span n - 1 intervals: 600 frames over 9.983 s give 599 / 9.983, about 60.0 fps; no
    // frames, or one, give 0.
    double fps = seconds > 0 ? (times.latency_ms.size() - 1) / seconds : 0;
    double client_median = percentile(times.latency_ms, 0.5);
    double plain_median = percentile(plain, 0.5);
    printf("bench_mirror: %dx%d H.264 at %d fps, %u frames asked\n", kWidth, kHeight, kFps, frames);
    printf("  frames: %zu received, %zu decoded, %u asked (%ld lost)\n", media_packets,
           times.latency_ms.size(), frames, static_cast<long>(frames) - static_cast<long>(times.latency_ms.size()));
    printf("  latency arrival -> frame: median %.2f ms, p99 %.2f ms\n", client_median,
           percentile(times.latency_ms, 0.99));
    printf("  plain decode:             median %.2f ms, p99 %.2f ms\n", plain_median, percentile(plain, 0.99));
    printf("  added by the client:      %.2f ms per frame (goal < 2 ms); ratio %.2f\n",
           client_median - plain_median, plain_median > 0 ? client_median / plain_median : 0);
    printf("  sustained: %.1f fps (goal %d)\n", fps, kFps);
    fflush(stdout);
    // _exit runs no destructors or exit handlers and does not flush stdio, hence the fflush above.
    _exit(0);  // the in-process adb server keeps its threads to the end
}
