/*
 * Helpers shared by the screen tests: they paint YUV420P frames with one colour per quadrant, feed
 * them to a vl_screen's frame sink, drive SDL's event queue, read back the dummy video driver's
 * saved BMP images and compare them with the colours SDL's own YUV conversion gives. ScreenFixture
 * picks the video driver and initialises SDL in SetUp, keeps every frame it hands out alive until
 * TearDown, and tears the screen down there (interrupt, join, destroy) only if init succeeded.
 * start opens the sink at a size, pushes one frame and pumps events so the picture is drawn before
 * a test reads it back.
 */
#include "screen_fixture.h"

#include <dirent.h>
#include <stdlib.h>

#include <algorithm>
#include <sstream>

extern "C" {
#include <libavutil/buffer.h>
}

// Colours picked apart in every component.
const Pattern kPatternA = {{{81, 90, 240}, {145, 54, 34}, {41, 240, 110}, {210, 16, 146}}};
const Pattern kPatternB = {{{170, 166, 16}, {106, 202, 222}, {128, 128, 128}, {60, 100, 200}}};

// Index 0 top left, 1 top right, 2 bottom left, 3 bottom right; with an odd size the middle column
// goes right, e.g. width 7, x = 3 gives 1.
int quadrant_of(int x, int y, int width, int height) {
    return (x >= width / 2 ? 1 : 0) + (y >= height / 2 ? 2 : 0);
}

// Returns null if the buffers cannot be allocated; otherwise the caller owns the frame and frees
// it with av_frame_free.
AVFrame* make_frame(int width, int height, const Pattern& pattern) {
    AVFrame* frame = av_frame_alloc();
    frame->width = width;
    frame->height = height;
    frame->format = AV_PIX_FMT_YUV420P;
    if (av_frame_get_buffer(frame, 0)) {
        av_frame_free(&frame);
        return nullptr;
    }
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            const Yuv& c = pattern.quadrant[quadrant_of(x, y, width, height)];
            frame->data[0][y * frame->linesize[0] + x] = c.y;
            // Each 2x2 block takes its chroma from its top-left pixel.
            if (x % 2 == 0 && y % 2 == 0) {
                frame->data[1][y / 2 * frame->linesize[1] + x / 2] = c.u;
                frame->data[2][y / 2 * frame->linesize[2] + x / 2] = c.v;
            }
        }
        // Garbage beyond the width: a wrong pitch shows it.
        for (int x = width; x < frame->linesize[0]; ++x) {
            frame->data[0][y * frame->linesize[0] + x] = 255;
        }
    }
    return frame;
}

AVFrame* make_hardware_frame(int width, int height) {
    AVFrame* frame = av_frame_alloc();
    frame->width = width;
    frame->height = height;
    frame->format = AV_PIX_FMT_VIDEOTOOLBOX;
    frame->buf[0] = av_buffer_allocz(64);
    // FFmpeg's hardware frame formats carry their surface handle in data[3]; here it points at
    // zeroed bytes owned by buf[0], so av_frame_free releases them.
    frame->data[3] = frame->buf[0]->data;
    return frame;
}

// Converts a 4x4 image of the one colour with the mode SDL picks for the frame's size and returns
// its first pixel; the previous conversion mode is restored so later conversions are unaffected.
Rgb expected_rgb(Yuv c, int width, int height) {
    // A small YV12 image (Y, then V, then U) of the one colour.
    uint8_t yv12[4 * 4 + 2 * 2 * 2];
    std::fill(yv12, yv12 + 16, c.y);
    std::fill(yv12 + 16, yv12 + 20, c.v);
    std::fill(yv12 + 20, yv12 + 24, c.u);
    Uint32 argb[16];
    SDL_YUV_CONVERSION_MODE mode = SDL_GetYUVConversionMode();
    // The chosen mode depends on width and height, so callers pass the frame's size, not the
    // window's.
    SDL_SetYUVConversionMode(SDL_GetYUVConversionModeForResolution(width, height));
    SDL_ConvertPixels(4, 4, SDL_PIXELFORMAT_YV12, yv12, 4, SDL_PIXELFORMAT_ARGB8888, argb, 16);
    SDL_SetYUVConversionMode(mode);
    return {int(argb[0] >> 16 & 0xFF), int(argb[0] >> 8 & 0xFF), int(argb[0] & 0xFF)};
}

// Inclusive per-channel bound: a tolerance of 0 demands an exact match.
bool near(Rgb a, Rgb b, int tolerance) {
    return std::abs(a.r - b.r) <= tolerance && std::abs(a.g - b.g) <= tolerance && std::abs(a.b - b.b) <= tolerance;
}

std::string to_string(Rgb c) {
    std::ostringstream out;
    out << "(" << c.r << ", " << c.g << ", " << c.b << ")";
    return out.str();
}

vl_screen_params default_screen_params() {
    vl_screen_params params = {};
    params.window_title = "vistle test";
    params.window_x = VL_WINDOW_POSITION_UNDEFINED;
    params.window_y = VL_WINDOW_POSITION_UNDEFINED;
    params.orientation = VL_ORIENTATION_0;
    params.mipmaps = true;
    params.clipboard_autosync = true;
    return params;
}

// The context is freed as soon as open returns, so the sink may read it only during the call.
bool sink_open(vl_screen* screen, int width, int height) {
    AVCodecContext* ctx = avcodec_alloc_context3(nullptr);
    ctx->width = width;
    ctx->height = height;
    bool ok = screen->frame_sink.ops->open(&screen->frame_sink, ctx);
    avcodec_free_context(&ctx);
    return ok;
}

bool sink_push(vl_screen* screen, const AVFrame* frame) {
    return screen->frame_sink.ops->push(&screen->frame_sink, frame);
}

// Returns false as soon as dispatch does, leaving later events queued; otherwise loops until
// pumping queues nothing more.
bool pump_events(vl_screen* screen) {
    // Handling an event may queue more (a resize, a show): take those too.
    SDL_Event event;
    do {
        while (SDL_PollEvent(&event)) {
            if (!vl_screen_dispatch_event(screen, &event)) {
                return false;
            }
        }
        SDL_PumpEvents();
    } while (SDL_PeepEvents(nullptr, 0, SDL_PEEKEVENT, SDL_FIRSTEVENT, SDL_LASTEVENT) > 0);
    return true;
}

// Counts queued events of one type without removing them.
int queued_events(Uint32 type) {
    SDL_PumpEvents();
    return SDL_PeepEvents(nullptr, 0, SDL_PEEKEVENT, type, type);
}

void push_window_event(vl_screen* screen, Uint8 kind) {
    SDL_Event event = {};
    event.type = SDL_WINDOWEVENT;
    // Carries the screen's window ID, as events from the real window do.
    event.window.windowID = SDL_GetWindowID(screen->window);
    event.window.event = kind;
    SDL_PushEvent(&event);
}

// Full paths of the dummy driver's saved images, sorted by name; empty if the directory cannot be
// opened.
std::vector<std::string> SavedFrames::files() const {
    std::vector<std::string> names;
    DIR* dir = opendir(dir_.c_str());
    if (!dir) {
        return names;
    }
    while (dirent* e = readdir(dir)) {
        std::string name = e->d_name;
        // The size check keeps substr in range for names shorter than four characters.
        if (name.rfind("SDL_window", 0) == 0 && name.size() > 4 && name.substr(name.size() - 4) == ".bmp") {
            names.push_back(dir_ + "/" + name);
        }
    }
    closedir(dir);
    std::sort(names.begin(), names.end());
    return names;
}

bool SavedFrames::load_last(Uint32 window_id, std::vector<Rgb>* pixels, int* width, int* height) const {
    // Named after the window and a frame number counted over all windows.
    std::string prefix = dir_ + "/SDL_window" + std::to_string(window_id) + "-";
    std::string last;
    for (const std::string& name : files()) {
        if (name.rfind(prefix, 0) == 0) {
            last = name;
        }
    }
    if (last.empty()) {
        return false;
    }
    SDL_Surface* loaded = SDL_LoadBMP(last.c_str());
    if (!loaded) {
        return false;
    }
    // ARGB8888 makes each pixel one 32-bit value, split below by shifts; alpha is dropped.
    SDL_Surface* surface = SDL_ConvertSurfaceFormat(loaded, SDL_PIXELFORMAT_ARGB8888, 0);
    SDL_FreeSurface(loaded);
    *width = surface->w;
    *height = surface->h;
    pixels->clear();
    for (int y = 0; y < surface->h; ++y) {
        const Uint32* row = reinterpret_cast<const Uint32*>(static_cast<const uint8_t*>(surface->pixels) + y * surface->pitch);
        for (int x = 0; x < surface->w; ++x) {
            pixels->push_back({int(row[x] >> 16 & 0xFF), int(row[x] >> 8 & 0xFF), int(row[x] & 0xFF)});
        }
    }
    SDL_FreeSurface(surface);
    return true;
}

int count_picture_mismatches(vl_screen* screen, const std::vector<Rgb>& pixels, int width, int height,
                             const Pattern& pattern, std::string* first) {
    const SDL_Rect& r = screen->rect;
    vl_size frame = screen->frame_size;
    // Reports a single mismatch with a message, so the caller's expectation fails rather than
    // reading out of range.
    if (r.w <= 0 || r.h <= 0 || pixels.size() != size_t(width) * height) {
        *first = "no content rectangle or no picture";
        return 1;
    }
    int mismatches = 0;
    auto mismatch = [&](const std::string& text) {
        if (!mismatches++) {
            *first = text;
        }
    };
    // A grid of points over the whole drawable, away from the quadrant and
    // rectangle edges, where filtering blends neighbours.
    for (int gy = 1; gy < 16; ++gy) {
        for (int gx = 1; gx < 16; ++gx) {
            // A 15x15 grid: with width 640, gx = 1 gives x = 40.
            int x = gx * width / 16;
            int y = gy * height / 16;
            Rgb got = pixels[y * width + x];
            // Within 3 drawable pixels of the content edge the scaler blends with the black
            // border, so those points are skipped.
            bool near_rect_edge = std::abs(x - r.x) < 3 || std::abs(x - (r.x + r.w)) < 3 || std::abs(y - r.y) < 3 ||
                                  std::abs(y - (r.y + r.h)) < 3;
            if (near_rect_edge) {
                continue;
            }
            std::string where = "drawable " + std::to_string(x) + "," + std::to_string(y);
            bool inside = x >= r.x && x < r.x + r.w && y >= r.y && y < r.y + r.h;
            if (!inside) {
                // Tolerance 0: outside the content the drawable must be exactly black.
                if (!near(got, {0, 0, 0}, 0)) {
                    mismatch(where + " outside the content shows " + to_string(got));
                }
                continue;
            }
            vl_point fp = vl_screen_convert_drawable_to_frame_coords(screen, x, y);
            // Skip points within 3 frame pixels of a quadrant border.
            if (std::abs(fp.x - frame.width / 2) < 3 || std::abs(fp.y - frame.height / 2) < 3) {
                continue;
            }
            Rgb want = expected_rgb(pattern.quadrant[quadrant_of(fp.x, fp.y, frame.width, frame.height)],
                                    frame.width, frame.height);
            if (!near(got, want)) {
                mismatch(where + " (frame " + std::to_string(fp.x) + "," + std::to_string(fp.y) + ") shows " +
                         to_string(got) + ", expected " + to_string(want));
            }
        }
    }
    return mismatches;
}

void expect_picture(vl_screen* screen, const std::vector<Rgb>& pixels, int width, int height,
                    const Pattern& pattern, const std::string& what) {
    std::string first;
    EXPECT_EQ(count_picture_mismatches(screen, pixels, width, height, pattern, &first), 0) << what << ": " << first;
}

void ScreenFixture::SetUp() {
    // Set before SDL_Init, since SDL reads SDL_VIDEODRIVER when its video starts.
    setenv("SDL_VIDEODRIVER", driver_, 1);
    ASSERT_EQ(SDL_Init(SDL_INIT_VIDEO | SDL_INIT_EVENTS), 0) << SDL_GetError();
}

// The screen goes first, then the frames, then SDL itself.
void ScreenFixture::TearDown() {
    if (initialised_) {
        destroy();
    }
    for (AVFrame* frame : frames_) {
        av_frame_free(&frame);
    }
    SDL_Quit();
}

void ScreenFixture::init(const vl_screen_params& params) {
    ASSERT_TRUE(vl_screen_init(&screen_, &params));
    initialised_ = true;
}

// Interrupt first so join can return, then free the screen; initialised_ keeps TearDown from doing
// it twice.
void ScreenFixture::destroy() {
    vl_screen_interrupt(&screen_);
    vl_screen_join(&screen_);
    vl_screen_destroy(&screen_);
    initialised_ = false;
}

// The frame stays valid until TearDown frees it.
const AVFrame* ScreenFixture::frame(int width, int height, const Pattern& pattern) {
    frames_.push_back(make_frame(width, height, pattern));
    return frames_.back();
}

const AVFrame* ScreenFixture::hardware_frame(int width, int height) {
    frames_.push_back(make_hardware_frame(width, height));
    return frames_.back();
}

// Each step asserts, so a failure stops the test before it reads a picture back.
void ScreenFixture::start(int width, int height, const Pattern& pattern) {
    ASSERT_TRUE(sink_open(&screen_, width, height));
    ASSERT_TRUE(sink_push(&screen_, frame(width, height, pattern)));
    ASSERT_TRUE(pump_events(&screen_));
}
