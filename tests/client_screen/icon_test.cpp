// The window icon loader: images made here with FFmpeg's encoders, read back
// through VISTLE_ICON_PATH into SDL surfaces.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <fstream>
#include <string>

#include <SDL.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/frame.h>
}

#include "icon.h"
#include "log_capture.h"
#include "support/temp_home.h"

namespace {

// One byte per channel, compared field by field with what SDL_GetRGBA or a palette's SDL_Color
// gives back.
struct Rgba {
    uint8_t r, g, b, a;
};

// Every channel stays within a byte over the 6x4 image (red 10..110, green 110..200), and only
// pixel (1,1) is half transparent, so a loader that drops alpha or swaps rows fails there; for
// example (2,1) gives (50, 170, 15, 255).
Rgba pixel_color(int x, int y) {
    return {uint8_t(10 + x * 20), uint8_t(200 - y * 30), uint8_t(x * 7 + y), uint8_t(x == 1 && y == 1 ? 128 : 255)};
}

// Entry 1 is the only half-transparent entry; for example entry 3 gives (3, 252, 21, 255), and
// blue wraps modulo 256 from entry 37 on.
Rgba palette_color(int i) {
    return {uint8_t(i), uint8_t(255 - i), uint8_t(i * 7), uint8_t(i == 1 ? 128 : 255)};
}

// 24 pixels in all, so the palette image below uses indices 0..23.
constexpr int kWidth = 6;
constexpr int kHeight = 4;

// Encodes one frame of `format` with the encoder `codec_id` into `path`.
void write_image(const std::string& path, AVCodecID codec_id, AVPixelFormat format) {
    // A failed ASSERT here returns from this helper only; the test then goes on to load whatever
    // is at the path.
    const AVCodec* codec = avcodec_find_encoder(codec_id);
    ASSERT_NE(codec, nullptr);
    AVCodecContext* ctx = avcodec_alloc_context3(codec);
    ctx->width = kWidth;
    ctx->height = kHeight;
    ctx->pix_fmt = format;
    ctx->time_base = {1, 25};
    ASSERT_EQ(avcodec_open2(ctx, codec, nullptr), 0);

    AVFrame* frame = av_frame_alloc();
    frame->width = kWidth;
    frame->height = kHeight;
    frame->format = format;
    // Alignment 0 lets libavutil choose, so a row may be longer than the image, and every write
    // goes through linesize.
    ASSERT_EQ(av_frame_get_buffer(frame, 0), 0);
    for (int y = 0; y < kHeight; ++y) {
        for (int x = 0; x < kWidth; ++x) {
            Rgba c = pixel_color(x, y);
            if (format == AV_PIX_FMT_RGBA) {
                uint8_t* p = frame->data[0] + y * frame->linesize[0] + x * 4;
                p[0] = c.r;
                p[1] = c.g;
                p[2] = c.b;
                p[3] = c.a;
            } else if (format == AV_PIX_FMT_PAL8) {
                // Each pixel gets its own index, row by row: (2,1) gets 1*6+2 = 8, which the
                // palette test reads back.
                frame->data[0][y * frame->linesize[0] + x] = uint8_t(y * kWidth + x);
            } else {
                // Planar or grey: some value in every plane.
                for (int plane = 0; plane < 3 && frame->data[plane]; ++plane) {
                    // Chroma planes of 4:2:0 are halved both ways, so several pixels write the
                    // same chroma byte and the last one wins; the loop stops at the first plane
                    // the format lacks.
                    int sx = plane ? x / 2 : x;
                    int sy = plane ? y / 2 : y;
                    frame->data[plane][sy * frame->linesize[plane] + sx] = uint8_t(c.r + plane);
                }
            }
        }
    }
    if (format == AV_PIX_FMT_PAL8) {
        // FFmpeg's PAL8 palette is 256 native-endian 32-bit entries with alpha in the top byte,
        // then red, green and blue: entry 1 becomes 0x8001FE07.
        uint32_t* palette = reinterpret_cast<uint32_t*>(frame->data[1]);
        for (int i = 0; i < 256; ++i) {
            Rgba c = palette_color(i);
            palette[i] = uint32_t(c.a) << 24 | uint32_t(c.r) << 16 | uint32_t(c.g) << 8 | c.b;
        }
    }

    // The image encoders used here hand back the frame's packet at once, so no flush is sent.
    ASSERT_EQ(avcodec_send_frame(ctx, frame), 0);
    AVPacket* packet = av_packet_alloc();
    ASSERT_EQ(avcodec_receive_packet(ctx, packet), 0);
    // The temporary stream is closed at the end of this statement, so the file is complete before
    // the loader reads it.
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(packet->data), packet->size);
    av_packet_free(&packet);
    av_frame_free(&frame);
    avcodec_free_context(&ctx);
}

class IconTest : public ::testing::Test {
protected:
    // The variable is process-wide; unsetting it keeps one test's path from reaching the next
    // test.
    void TearDown() override { unsetenv("VISTLE_ICON_PATH"); }

    // Returns the loader's surface or null; a non-null result must be released with
    // vl_icon_destroy.
    SDL_Surface* load(const std::string& name, AVCodecID codec_id, AVPixelFormat format) {
        std::string path = dir_.path() + "/" + name;
        write_image(path, codec_id, format);
        setenv("VISTLE_ICON_PATH", path.c_str(), 1);
        return vl_icon_load();
    }

    TempHome dir_;
    LogCapture log_;
};

TEST_F(IconTest, RgbaPng) {
    SDL_Surface* icon = load("icon.png", AV_CODEC_ID_PNG, AV_PIX_FMT_RGBA);
    ASSERT_NE(icon, nullptr);
    EXPECT_EQ(icon->format->format, SDL_PIXELFORMAT_RGBA32);
    EXPECT_EQ(icon->w, kWidth);
    EXPECT_EQ(icon->h, kHeight);
    for (int y = 0; y < kHeight; ++y) {
        for (int x = 0; x < kWidth; ++x) {
            // Reads one pixel through the pitch and splits it with the surface's own format, so
            // the check holds on either byte order.
            Uint32 value = *reinterpret_cast<const Uint32*>(static_cast<const uint8_t*>(icon->pixels) +
                                                            y * icon->pitch + x * 4);
            Rgba got;
            SDL_GetRGBA(value, icon->format, &got.r, &got.g, &got.b, &got.a);
            Rgba want = pixel_color(x, y);
            EXPECT_EQ(got.r, want.r) << x << "," << y;
            EXPECT_EQ(got.g, want.g) << x << "," << y;
            EXPECT_EQ(got.b, want.b) << x << "," << y;
            EXPECT_EQ(got.a, want.a) << x << "," << y;
        }
    }
    EXPECT_EQ(log_.count_containing("Using VISTLE_ICON_PATH: "), 1u);
    vl_icon_destroy(icon);
}

TEST_F(IconTest, Pal8PngPaletteInRedGreenBlueAlphaOrder) {
    SDL_Surface* icon = load("icon.png", AV_CODEC_ID_PNG, AV_PIX_FMT_PAL8);
    ASSERT_NE(icon, nullptr);
    EXPECT_EQ(icon->format->format, SDL_PIXELFORMAT_INDEX8);
    ASSERT_NE(icon->format->palette, nullptr);
    // The image uses entries 0..23; PNG keeps only the used part of the palette.
    for (int i = 0; i < kWidth * kHeight; ++i) {
        SDL_Color got = icon->format->palette->colors[i];
        Rgba want = palette_color(i);
        EXPECT_EQ(got.r, want.r) << "entry " << i;
        EXPECT_EQ(got.g, want.g) << "entry " << i;
        EXPECT_EQ(got.b, want.b) << "entry " << i;
        EXPECT_EQ(got.a, want.a) << "entry " << i;
    }
    // Row 1, column 2 holds index 1*6+2 = 8, reached through the pitch.
    EXPECT_EQ(static_cast<const uint8_t*>(icon->pixels)[icon->pitch + 2], kWidth + 2);
    vl_icon_destroy(icon);
}

TEST_F(IconTest, PlanarImageIsRefused) {
    // The JPEG encoder writes planar YUV; the loader must refuse it with exactly one log line.
    EXPECT_EQ(load("icon.jpg", AV_CODEC_ID_MJPEG, AV_PIX_FMT_YUVJ420P), nullptr);
    EXPECT_EQ(log_.count("Could not load non-packed icon"), 1u);
}

TEST_F(IconTest, UnsupportedPackedFormatIsRefused) {
    EXPECT_EQ(load("icon.png", AV_CODEC_ID_PNG, AV_PIX_FMT_GRAY8), nullptr);
    EXPECT_EQ(log_.count("Unsupported icon pixel format: gray (8)"), 1u);
}

TEST_F(IconTest, MissingFile) {
    std::string path = dir_.path() + "/nothing.png";
    setenv("VISTLE_ICON_PATH", path.c_str(), 1);
    EXPECT_EQ(vl_icon_load(), nullptr);
    EXPECT_EQ(log_.count("Could not open icon image: " + path), 1u);
}

TEST_F(IconTest, WithoutTheVariableTheIconBesideTheProgramLoads) {
    // The build puts the project's icon beside the programs.
    unsetenv("VISTLE_ICON_PATH");
    SDL_Surface* icon = vl_icon_load();
    ASSERT_NE(icon, nullptr);
    EXPECT_EQ(log_.count("Could not get icon path"), 0u);
    EXPECT_EQ(icon->w, 128);
    vl_icon_destroy(icon);
}

TEST_F(IconTest, TheProjectIconLoads) {
    setenv("VISTLE_ICON_PATH", VISTLE_PROJECT_ICON, 1);
    SDL_Surface* icon = vl_icon_load();
    ASSERT_NE(icon, nullptr);
    EXPECT_EQ(icon->format->format, SDL_PIXELFORMAT_RGBA32);
    EXPECT_GT(icon->w, 0);
    vl_icon_destroy(icon);
}

TEST_F(IconTest, NotAnImage) {
    std::string path = dir_.path() + "/icon.png";
    std::ofstream(path) << "not an image at all";
    setenv("VISTLE_ICON_PATH", path.c_str(), 1);
    EXPECT_EQ(vl_icon_load(), nullptr);
}

}  // namespace
