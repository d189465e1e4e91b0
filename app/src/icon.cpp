/*
 * Loads the window icon: it takes a path from the environment or else from vl_file_get_local_path,
 * decodes the first image with FFmpeg into a frame, and wraps that frame's packed pixels in an SDL
 * surface without copying them. The frame rides along in the surface's userdata, so
 * vl_icon_destroy must free the two together. Each failure is logged and yields null, with
 * everything allocated so far freed.
 */
#include "icon.h"

#include <stdlib.h>
#include <string.h>

#include <SDL.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/pixdesc.h>
#include <libavutil/pixfmt.h>
}

#include "util/file.h"
#include "util/log.h"

#define VISTLE_PORTABLE_ICON_FILENAME "icon.png"
#define VISTLE_ICON_PATH_ENV "VISTLE_ICON_PATH"

static char* get_icon_path(void) {
    const char* icon_path_env = getenv(VISTLE_ICON_PATH_ENV);
    // The environment variable wins over the local path; it is copied so the caller frees either
    // result the same way.
    if (icon_path_env) {
        char* icon_path = strdup(icon_path_env);
        if (!icon_path) {
            LOG_OOM();
            return nullptr;
        }
        LOGD("Using " VISTLE_ICON_PATH_ENV ": %s", icon_path);
        return icon_path;
    }
    char* icon_path = vl_file_get_local_path(VISTLE_PORTABLE_ICON_FILENAME);
    if (!icon_path) {
        LOGE("Could not get icon path");
        return nullptr;
    }
    LOGD("Using icon (portable): %s", icon_path);
    return icon_path;
}

static AVFrame* decode_image(const char* path) {
    // Stays null unless every step succeeds, so each jump to the labels below returns null.
    AVFrame* result = nullptr;

    AVFormatContext* ctx = avformat_alloc_context();
    if (!ctx) {
        LOG_OOM();
        return nullptr;
    }
    // On failure avformat_open_input frees the context.
    if (avformat_open_input(&ctx, path, nullptr, nullptr) < 0) {
        LOGE("Could not open icon image: %s", path);
        return nullptr;
    }

    AVCodecContext* codec_ctx = nullptr;
    AVFrame* frame = nullptr;
    AVPacket* packet = nullptr;
    const AVCodec* codec;
    int stream;
    int ret;

    if (avformat_find_stream_info(ctx, nullptr) < 0) {
        LOGE("Could not find image stream info");
        goto close_input;
    }
    // An image file's picture is found as its best video stream.
    stream = av_find_best_stream(ctx, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
    if (stream < 0) {
        LOGE("Could not find best image stream");
        goto close_input;
    }
    codec = avcodec_find_decoder(ctx->streams[stream]->codecpar->codec_id);
    if (!codec) {
        LOGE("Could not find image decoder");
        goto close_input;
    }
    codec_ctx = avcodec_alloc_context3(codec);
    if (!codec_ctx) {
        LOG_OOM();
        goto close_input;
    }
    if (avcodec_parameters_to_context(codec_ctx, ctx->streams[stream]->codecpar) < 0) {
        LOGE("Could not fill codec context");
        goto free_codec_ctx;
    }
    if (avcodec_open2(codec_ctx, codec, nullptr) < 0) {
        LOGE("Could not open image codec");
        goto free_codec_ctx;
    }
    frame = av_frame_alloc();
    if (!frame) {
        LOG_OOM();
        goto free_codec_ctx;
    }
    packet = av_packet_alloc();
    if (!packet) {
        LOG_OOM();
        av_frame_free(&frame);
        goto free_codec_ctx;
    }
    // Only the first packet is read and sent and one frame received; any negative result ends the
    // load.
    if (av_read_frame(ctx, packet) < 0) {
        LOGE("Could not read frame");
        av_packet_free(&packet);
        av_frame_free(&frame);
        goto free_codec_ctx;
    }
    ret = avcodec_send_packet(codec_ctx, packet);
    if (ret < 0) {
        LOGE("Could not send icon packet: %d", ret);
        av_packet_free(&packet);
        av_frame_free(&frame);
        goto free_codec_ctx;
    }
    ret = avcodec_receive_frame(codec_ctx, frame);
    if (ret < 0) {
        LOGE("Could not receive icon frame: %d", ret);
        av_packet_free(&packet);
        av_frame_free(&frame);
        goto free_codec_ctx;
    }
    // The frame now goes to the caller, while the decoder context and the input are closed on the
    // shared exit path below.
    av_packet_free(&packet);
    result = frame;

free_codec_ctx:
    avcodec_free_context(&codec_ctx);
close_input:
    avformat_close_input(&ctx);
    return result;
}

static SDL_PixelFormatEnum to_sdl_pixel_format(enum AVPixelFormat fmt) {
    // Only packed formats that SDL can wrap are mapped: the 32-bit names on both sides describe
    // byte order, and the 16- and 12-bit formats map only in their big-endian forms. Anything else
    // gives UNKNOWN, which the loader rejects.
    switch (fmt) {
        case AV_PIX_FMT_RGB24: return SDL_PIXELFORMAT_RGB24;
        case AV_PIX_FMT_BGR24: return SDL_PIXELFORMAT_BGR24;
        case AV_PIX_FMT_ARGB: return SDL_PIXELFORMAT_ARGB32;
        case AV_PIX_FMT_RGBA: return SDL_PIXELFORMAT_RGBA32;
        case AV_PIX_FMT_ABGR: return SDL_PIXELFORMAT_ABGR32;
        case AV_PIX_FMT_BGRA: return SDL_PIXELFORMAT_BGRA32;
        case AV_PIX_FMT_RGB565BE: return SDL_PIXELFORMAT_RGB565;
        case AV_PIX_FMT_RGB555BE: return SDL_PIXELFORMAT_RGB555;
        case AV_PIX_FMT_BGR565BE: return SDL_PIXELFORMAT_BGR565;
        case AV_PIX_FMT_BGR555BE: return SDL_PIXELFORMAT_BGR555;
        case AV_PIX_FMT_RGB444BE: return SDL_PIXELFORMAT_RGB444;
        case AV_PIX_FMT_BGR444BE: return SDL_PIXELFORMAT_BGR444;
        case AV_PIX_FMT_PAL8: return SDL_PIXELFORMAT_INDEX8;
        default: return SDL_PIXELFORMAT_UNKNOWN;
    }
}

// The palette of a PAL8 frame (plane 1) holds each entry as 32-bit native
// ARGB, so the bytes in memory are blue, green, red, alpha.
static bool set_palette(SDL_Surface* surface, const AVFrame* frame) {
    // A PAL8 frame's palette plane holds 256 four-byte entries, and all of them are copied.
    SDL_Color colors[256];
    const uint8_t* data = frame->data[1];
    for (int i = 0; i < 256; ++i) {
        colors[i].r = data[i * 4 + 2];
        colors[i].g = data[i * 4 + 1];
        colors[i].b = data[i * 4 + 0];
        colors[i].a = data[i * 4 + 3];
    }
    // SDL_SetPaletteColors returns nonzero on failure.
    if (SDL_SetPaletteColors(surface->format->palette, colors, 0, 256)) {
        LOGE("Could not set palette colors");
        return false;
    }
    return true;
}

SDL_Surface* vl_icon_load(void) {
    char* icon_path = get_icon_path();
    if (!icon_path) {
        return nullptr;
    }

    AVFrame* frame = decode_image(icon_path);
    free(icon_path);
    if (!frame) {
        return nullptr;
    }

    enum AVPixelFormat format = static_cast<enum AVPixelFormat>(frame->format);
    const AVPixFmtDescriptor* desc = av_pix_fmt_desc_get(format);
    if (!desc) {
        LOGE("Could not get icon format descriptor");
        av_frame_free(&frame);
        return nullptr;
    }
    // The surface wraps only plane 0, so formats with several planes cannot be shown.
    if (desc->flags & AV_PIX_FMT_FLAG_PLANAR) {
        LOGE("Could not load non-packed icon");
        av_frame_free(&frame);
        return nullptr;
    }
    SDL_PixelFormatEnum sdl_format = to_sdl_pixel_format(format);
    if (sdl_format == SDL_PIXELFORMAT_UNKNOWN) {
        LOGE("Unsupported icon pixel format: %s (%d)", desc->name, frame->format);
        av_frame_free(&frame);
        return nullptr;
    }

    // Example: RGB24 gives 24 bits per pixel and PAL8 gives 8; the row pitch comes from the
    // frame's linesize, which may include padding.
    int bits_per_pixel = av_get_bits_per_pixel(desc);
    SDL_Surface* surface = SDL_CreateRGBSurfaceWithFormatFrom(frame->data[0], frame->width, frame->height,
                                                              bits_per_pixel, frame->linesize[0], sdl_format);
    if (!surface) {
        LOGE("Could not create icon surface");
        av_frame_free(&frame);
        return nullptr;
    }

    // An INDEX8 surface needs its palette copied from the frame's plane 1.
    if (format == AV_PIX_FMT_PAL8 && !set_palette(surface, frame)) {
        SDL_FreeSurface(surface);
        av_frame_free(&frame);
        return nullptr;
    }

    // The surface's pixels belong to the frame: keep it as long as the surface.
    surface->userdata = frame;
    return surface;
}

void vl_icon_destroy(SDL_Surface* icon) {
    // Valid only for surfaces from vl_icon_load, whose userdata is the decoded frame.
    AVFrame* frame = static_cast<AVFrame*>(icon->userdata);
    av_frame_free(&frame);
    SDL_FreeSurface(icon);
}
