/*
 * Builds YUV 4:2:0 frames whose columns split into four equal bars by x * 4 / width: with width
 * 64, columns 0–15 take bar 0 and 16–31 take bar 1. Each chroma sample is written from the bar
 * under pixel (x, y) at (x/2, y/2).
 */
#pragma once

// Decoded-looking frames for the display tests: four vertical colour bars
// (limited-range BT.601 red, green, blue, yellow) in YUV 4:2:0.

extern "C" {
#include <libavutil/frame.h>
}

struct Yuv {
    int y, u, v;
};

inline constexpr Yuv kBars[4] = {{81, 90, 240}, {145, 54, 34}, {41, 240, 110}, {210, 16, 146}};

// Formats other than YUV420P are allocated but left unfilled. A null result means
// av_frame_get_buffer failed.
inline AVFrame* make_bars_frame(int width, int height, int format = AV_PIX_FMT_YUV420P) {
    AVFrame* frame = av_frame_alloc();
    frame->width = width;
    frame->height = height;
    frame->format = format;
    if (av_frame_get_buffer(frame, 0) < 0) {
        av_frame_free(&frame);
        return nullptr;
    }
    if (format != AV_PIX_FMT_YUV420P) {
        return frame;
    }
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            const Yuv& c = kBars[x * 4 / width];
            frame->data[0][y * frame->linesize[0] + x] = static_cast<uint8_t>(c.y);
            frame->data[1][(y / 2) * frame->linesize[1] + x / 2] = static_cast<uint8_t>(c.u);
            frame->data[2][(y / 2) * frame->linesize[2] + x / 2] = static_cast<uint8_t>(c.v);
        }
    }
    return frame;
}
