/*
 * Provides the shared machinery for end-to-end mirroring tests. StatusLog subscribes to the
 * client's status hook and keeps every reported status under a mutex, waking waiters on each one.
 * MirrorRunTest builds on the adb fixture: it points the client at the device-side server file,
 * owns a StatusLog for the test's lifetime, starts the simulated device and calls client_main with
 * an argv it builds. RunClientUntil ends a run early by pushing SDL_QUIT from a watcher thread.
 * read_recording demuxes and decodes a recorded file into a summary. thread_names lists the
 * process's threads from /proc.
 */
#include "mirror_run_fixture.h"

#include <dirent.h>
#include <stdlib.h>

#include <algorithm>
#include <fstream>
#include <thread>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

#include <SDL.h>

#include "client_hooks.h"
#include "devsim/test_pattern.h"
#include "vistle.h"

StatusLog::StatusLog() {
    // The hook may be called from client threads, so the push happens under the lock, and
    // notify_all wakes any wait_for.
    set_client_status_callback([this](int status) {
        std::lock_guard<std::mutex> lock(mutex_);
        statuses_.push_back(status);
        cond_.notify_all();
    });
}

StatusLog::~StatusLog() {
    // Clearing the hook first keeps it from calling into this object after it is destroyed.
    set_client_status_callback(nullptr);
}

std::vector<int> StatusLog::all() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return statuses_;
}

bool StatusLog::contains(int status) const {
    std::lock_guard<std::mutex> lock(mutex_);
    return std::find(statuses_.begin(), statuses_.end(), status) != statuses_.end();
}

bool StatusLog::wait_for(int status, std::chrono::milliseconds timeout) const {
    std::unique_lock<std::mutex> lock(mutex_);
    // The predicate is checked before the first wait, so a status reported earlier returns true at
    // once; false means the timeout passed without it.
    return cond_.wait_for(lock, timeout, [&] {
        return std::find(statuses_.begin(), statuses_.end(), status) != statuses_.end();
    });
}

void MirrorRunTest::SetUp() {
    ClientAdbTest::SetUp();
    setenv("VISTLE_SERVER_PATH", VISTLE_SERVER_FILE, 1);
    // Created after the base SetUp and reset before the base TearDown, so statuses are collected
    // only while the adb fixture is up.
    statuses_ = std::make_unique<StatusLog>();
}

void MirrorRunTest::TearDown() {
    statuses_.reset();
    ClientAdbTest::TearDown();
}

void MirrorRunTest::StartMirrorDevice(devsim::MirrorOptions mirror) {
    devsim::DeviceOptions options;
    // Mirroring is forced on whatever the caller passed; the other options are kept as given.
    mirror.enabled = true;
    options.mirror = mirror;
    device_ = StartDevice(options);
}

std::string MirrorRunTest::path(const std::string& name) {
    return std::string(getenv("HOME")) + "/" + name;
}

int MirrorRunTest::RunClient(const std::vector<std::string>& words) {
    std::vector<std::string> args = {"vistle", "--serial=" + Address(device_)};
    args.insert(args.end(), words.begin(), words.end());
    std::vector<char*> argv;
    for (std::string& arg : args) {
        // data() gives writable pointers into args, which outlives client_main; the trailing
        // nullptr ends argv as main's does, and argc leaves it out.
        argv.push_back(arg.data());
    }
    argv.push_back(nullptr);
    return client_main(static_cast<int>(args.size()), argv.data());
}

int MirrorRunTest::RunClientUntil(const std::vector<std::string>& words, const std::function<bool()>& done,
                                  std::chrono::milliseconds limit) {
    std::mutex mutex;
    std::condition_variable cond;
    bool returned = false;
    // The watcher holds the mutex except while waiting, so returned set under the lock is seen at
    // its next wake, and notify_all cuts the 10 ms wait short. It pushes at most one SDL_QUIT; if
    // the run returns first, it exits without pushing.
    std::thread watcher([&] {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        std::unique_lock<std::mutex> lock(mutex);
        while (!returned) {
            if (done() || std::chrono::steady_clock::now() >= deadline) {
                SDL_Event quit = {};
                quit.type = SDL_QUIT;
                SDL_PushEvent(&quit);
                return;
            }
            cond.wait_for(lock, std::chrono::milliseconds(10));
        }
    });
    int result = RunClient(words);
    {
        std::lock_guard<std::mutex> lock(mutex);
        returned = true;
    }
    cond.notify_all();
    watcher.join();
    // A quit that came just as the run ended on its own is not the next run's.
    SDL_FlushEvent(SDL_QUIT);
    return result;
}

void MirrorRunTest::FlushEvents() {
    SDL_FlushEvents(SDL_FIRSTEVENT, SDL_LASTEVENT);
}

static bool colour_near(const AVFrame* frame, int x, int y, const devsim::YuvColor& expected) {
    // Each Y, U and V value may differ by up to 12. Chroma planes in 4:2:0 have half the
    // resolution both ways, so pixel (100, 50) reads chroma at (50, 25).
    auto close = [](int a, int b) { return abs(a - b) <= 12; };
    return close(frame->data[0][y * frame->linesize[0] + x], expected.y)
        && close(frame->data[1][(y / 2) * frame->linesize[1] + x / 2], expected.u)
        && close(frame->data[2][(y / 2) * frame->linesize[2] + x / 2], expected.v);
}

RecordedVideo read_recording(const std::string& path) {
    RecordedVideo rec;
    AVFormatContext* ctx = nullptr;
    // If the file won't open, the default summary is returned: no streams and no frames.
    if (avformat_open_input(&ctx, path.c_str(), nullptr, nullptr) < 0) {
        return rec;
    }
    avformat_find_stream_info(ctx, nullptr);
    rec.muxer = ctx->iformat->name;
    rec.streams = static_cast<int>(ctx->nb_streams);
    rec.duration_us = ctx->duration;
    int video_index = -1;
    for (unsigned i = 0; i < ctx->nb_streams; ++i) {
        const AVCodecParameters* par = ctx->streams[i]->codecpar;
        // Only the first video stream is decoded; every audio stream adds its codec, and only the
        // first gives extradata.
        if (par->codec_type == AVMEDIA_TYPE_VIDEO && video_index < 0) {
            video_index = static_cast<int>(i);
        } else if (par->codec_type == AVMEDIA_TYPE_AUDIO) {
            if (rec.audio_codecs.empty()) {
                rec.audio_extradata.assign(reinterpret_cast<const char*>(par->extradata), par->extradata_size);
            }
            rec.audio_codecs.push_back(par->codec_id);
        }
    }
    AVCodecContext* decoder = nullptr;
    AVRational time_base = {1, 1};
    if (video_index >= 0) {
        AVStream* st = ctx->streams[video_index];
        time_base = st->time_base;
        const AVCodec* codec = avcodec_find_decoder(st->codecpar->codec_id);
        decoder = avcodec_alloc_context3(codec);
        avcodec_parameters_to_context(decoder, st->codecpar);
        avcodec_open2(decoder, codec, nullptr);
        rec.width = st->codecpar->width;
        rec.height = st->codecpar->height;
    }
    AVPacket* packet = av_packet_alloc();
    AVFrame* frame = av_frame_alloc();
    int64_t previous_pts = 0;
    // Pulls every frame the decoder has ready. bars_match is overwritten per frame, so it reflects
    // the last one decoded; frames in other formats still count but do not match.
    auto drain = [&] {
        while (avcodec_receive_frame(decoder, frame) == 0) {
            ++rec.frames;
            bool match = frame->format == AV_PIX_FMT_YUV420P;
            for (int bar = 0; match && bar < 4; ++bar) {
                devsim::PatternPoint p = devsim::PatternBarCentre(bar, frame->width, frame->height);
                match = colour_near(frame, p.x, p.y, devsim::kPatternBars[bar]);
            }
            rec.bars_match = match;
            av_frame_unref(frame);
        }
    };
    while (av_read_frame(ctx, packet) == 0) {
        if (packet->stream_index == video_index) {
            // Converts to microseconds: with time base 1/90000, pts 3000 becomes 33333. The first
            // packet sets first_pts_us; the least gap is the smallest difference between
            // consecutive packets in file order.
            int64_t pts = av_rescale_q(packet->pts, time_base, AVRational{1, 1000000});
            if (rec.first_pts_us < 0) {
                rec.first_pts_us = pts;
            } else if (rec.least_frame_gap_us < 0 || pts - previous_pts < rec.least_frame_gap_us) {
                rec.least_frame_gap_us = pts - previous_pts;
            }
            previous_pts = pts;
            rec.last_pts_us = std::max(rec.last_pts_us, pts);
            avcodec_send_packet(decoder, packet);
            drain();
        }
        av_packet_unref(packet);
    }
    if (decoder) {
        // A null packet flushes the decoder so frames it still holds are drained and counted.
        avcodec_send_packet(decoder, nullptr);
        drain();
        avcodec_free_context(&decoder);
    }
    av_frame_free(&frame);
    av_packet_free(&packet);
    avformat_close_input(&ctx);
    return rec;
}

std::vector<std::string> thread_names() {
    std::vector<std::string> names;
    DIR* dir = opendir("/proc/self/task");
    if (!dir) {
        return names;
    }
    // Each entry under task is one thread; the '.' and '..' entries are skipped. A comm file that
    // cannot be read adds an empty name.
    while (struct dirent* entry = readdir(dir)) {
        if (entry->d_name[0] == '.') {
            continue;
        }
        std::ifstream comm(std::string("/proc/self/task/") + entry->d_name + "/comm");
        std::string name;
        std::getline(comm, name);
        names.push_back(name);
    }
    closedir(dir);
    return names;
}
