// What the screen adds per frame: from a decoded 1080p frame being handed to
// the screen (its frame sink) to the renderer's present returning, under
// SDL's offscreen driver (OpenGL through Mesa), beside the time the decoder
// took for the same frame. Goal: display adds under 3 ms per 1080p frame.
//
//   build/bin/bench_display [frames]
#include <stdio.h>
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <vector>

#include <SDL.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/opt.h>
}

#include "events.h"
#include "screen.h"

namespace {

using Clock = std::chrono::steady_clock;

// Both are even, so the 4:2:0 chroma planes are exactly half the size in each direction.
constexpr int kWidth = 1920;
constexpr int kHeight = 1080;

double ms_since(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// A moving gradient, so that every frame costs the encoder and the decoder
// something.
void draw(AVFrame* frame, int index) {
    // The luma plane shifts by 4 per frame index, and the half-size chroma planes shift by the
    // index in opposite directions.
    for (int y = 0; y < kHeight; ++y) {
        uint8_t* row = frame->data[0] + y * frame->linesize[0];
        for (int x = 0; x < kWidth; ++x) {
            row[x] = uint8_t(x + y + index * 4);
        }
    }
    for (int plane = 1; plane < 3; ++plane) {
        for (int y = 0; y < kHeight / 2; ++y) {
            uint8_t* row = frame->data[plane] + y * frame->linesize[plane];
            for (int x = 0; x < kWidth / 2; ++x) {
                row[x] = uint8_t(plane == 1 ? x + index : y - index);
            }
        }
    }
}

std::vector<AVPacket*> encode(int count) {
    std::vector<AVPacket*> packets;
    const AVCodec* codec = avcodec_find_encoder_by_name("libx264");
    if (!codec) {
        return packets;
    }
    AVCodecContext* ctx = avcodec_alloc_context3(codec);
    ctx->width = kWidth;
    ctx->height = kHeight;
    ctx->pix_fmt = AV_PIX_FMT_YUV420P;
    ctx->time_base = {1, 60};
    // No B-frames and the zerolatency tune keep the packets in display order, so each packet sent
    // to the decoder can yield its frame at once.
    ctx->max_b_frames = 0;
    av_opt_set(ctx->priv_data, "preset", "ultrafast", 0);
    av_opt_set(ctx->priv_data, "tune", "zerolatency", 0);
    if (avcodec_open2(ctx, codec, nullptr)) {
        avcodec_free_context(&ctx);
        return packets;
    }
    AVFrame* frame = av_frame_alloc();
    frame->width = kWidth;
    frame->height = kHeight;
    frame->format = AV_PIX_FMT_YUV420P;
    av_frame_get_buffer(frame, 0);
    // The extra turn sends nullptr, which drains the packets the encoder still holds. Each
    // received packet is kept and a fresh one allocated; the last, unused one is freed.
    for (int i = 0; i <= count; ++i) {
        if (i < count) {
            av_frame_make_writable(frame);
            draw(frame, i);
            frame->pts = i;
        }
        avcodec_send_frame(ctx, i < count ? frame : nullptr);
        AVPacket* packet = av_packet_alloc();
        while (avcodec_receive_packet(ctx, packet) == 0) {
            packets.push_back(packet);
            packet = av_packet_alloc();
        }
        av_packet_free(&packet);
    }
    av_frame_free(&frame);
    avcodec_free_context(&ctx);
    return packets;
}

double percentile(std::vector<double> values, double p) {
    std::sort(values.begin(), values.end());
    // Nearest rank by truncation, clamped to the last element: for 100 values, p 0.99 picks index
    // 99 and p 0.5 picks index 50. values is taken by copy, so sorting leaves the caller's order
    // alone.
    size_t index = std::min(values.size() - 1, size_t(p * double(values.size())));
    return values[index];
}

// Hands events to the screen until the frame has been drawn.
bool display_frame(vl_screen* screen) {
    SDL_Event event;
    // Five seconds without any event counts as a failed display, as does a dispatch that returns
    // false.
    while (SDL_WaitEventTimeout(&event, 5000)) {
        if (!vl_screen_dispatch_event(screen, &event)) {
            return false;
        }
        if (event.type == VL_EVENT_FRAME_READY) {
            return true;
        }
    }
    return false;
}

// Shows every frame on a new screen and returns the time each took, from the
// hand-over to the present returning.
bool display_all(const std::vector<AVFrame*>& frames, bool mipmaps, std::vector<double>* display_ms) {
    vl_screen_params params = {};
    params.window_title = "bench";
    params.window_x = VL_WINDOW_POSITION_UNDEFINED;
    params.window_y = VL_WINDOW_POSITION_UNDEFINED;
    params.mipmaps = mipmaps;
    vl_screen screen;
    if (!vl_screen_init(&screen, &params)) {
        return false;
    }
    // The context carries only the frame size for the sink's open.
    AVCodecContext* ctx = avcodec_alloc_context3(nullptr);
    ctx->width = kWidth;
    ctx->height = kHeight;
    screen.frame_sink.ops->open(&screen.frame_sink, ctx);
    avcodec_free_context(&ctx);

    bool ok = true;
    for (size_t i = 0; i < frames.size() && ok; ++i) {
        // Timed from the push to the dispatch of the frame-ready event that display_frame waits
        // for.
        Clock::time_point start = Clock::now();
        screen.frame_sink.ops->push(&screen.frame_sink, frames[i]);
        ok = display_frame(&screen);
        double displayed = ms_since(start);
        // The first frames include showing the window and warming up.
        if (i >= 5) {
            display_ms->push_back(displayed);
        }
    }

    SDL_RendererInfo info;
    SDL_GetRendererInfo(screen.display.renderer, &info);
    int w;
    int h;
    SDL_GL_GetDrawableSize(screen.window, &w, &h);
    printf("renderer %s, drawable %dx%d, trilinear filtering %s\n", info.name, w, h,
           screen.display.mipmaps ? "on" : "off");

    // The screen is interrupted and joined before it is destroyed.
    vl_screen_interrupt(&screen);
    vl_screen_join(&screen);
    vl_screen_destroy(&screen);
    return ok;
}

void print_times(const char* what, const std::vector<double>& ms) {
    printf("  %-28s median %.3f ms, p99 %.3f ms\n", what, percentile(ms, 0.5), percentile(ms, 0.99));
}

}  // namespace

int main(int argc, char** argv) {
    // atoi gives 0 for a non-number, which is raised to 10 like any small count, so samples remain
    // after the first five are skipped.
    int count = argc > 1 ? atoi(argv[1]) : 240;
    if (count < 10) {
        count = 10;
    }
    // The last argument 0 keeps any SDL_VIDEODRIVER already set in the environment.
    setenv("SDL_VIDEODRIVER", "offscreen", 0);
    SDL_LogSetPriority(SDL_LOG_CATEGORY_APPLICATION, SDL_LOG_PRIORITY_CRITICAL);
    av_log_set_level(AV_LOG_ERROR);
    if (SDL_Init(SDL_INIT_VIDEO | SDL_INIT_EVENTS)) {
        fprintf(stderr, "Could not initialize SDL: %s\n", SDL_GetError());
        return 1;
    }

    std::vector<AVPacket*> packets = encode(count);
    if (packets.empty()) {
        fprintf(stderr, "no H.264 encoder\n");
        return 1;
    }

    const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_H264);
    AVCodecContext* decoder = avcodec_alloc_context3(codec);
    // Low delay asks the decoder to return each frame as early as it can. A packet that yields no
    // frame is dropped and not timed.
    decoder->flags |= AV_CODEC_FLAG_LOW_DELAY;
    avcodec_open2(decoder, codec, nullptr);
    std::vector<double> decode_ms;
    std::vector<AVFrame*> frames;
    for (size_t i = 0; i < packets.size(); ++i) {
        AVFrame* frame = av_frame_alloc();
        Clock::time_point start = Clock::now();
        avcodec_send_packet(decoder, packets[i]);
        if (avcodec_receive_frame(decoder, frame)) {
            av_frame_free(&frame);
            continue;
        }
        // The skip counts packets, not frames kept, so the warm-up is the first five packets.
        if (i >= 5) {
            decode_ms.push_back(ms_since(start));
        }
        frames.push_back(frame);
    }

    printf("%dx%d H.264, %zu frames\n", kWidth, kHeight, frames.size());
    print_times("decode", decode_ms);
    // Each pass builds a new screen over the same decoded frames, first with mipmaps (trilinear
    // filtering), then without.
    for (bool mipmaps : {true, false}) {
        std::vector<double> display_ms;
        if (!display_all(frames, mipmaps, &display_ms)) {
            fprintf(stderr, "a frame was not displayed\n");
            return 1;
        }
        print_times("display (goal: under 3 ms)", display_ms);
    }

    // Freed only here, after both display passes have read them.
    for (AVFrame* frame : frames) {
        av_frame_free(&frame);
    }
    avcodec_free_context(&decoder);
    for (AVPacket* packet : packets) {
        av_packet_free(&packet);
    }
    SDL_Quit();
    return 0;
}
