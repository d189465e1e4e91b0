#pragma once

// Drives a real screen the way the run does: the frame-sink operations as the
// decoder calls them, and the SDL events handed to the screen on the main
// thread. Frames carry four coloured quadrants, so that a swapped chroma
// plane, a wrong pitch, a wrong rotation or flip all change what is seen.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <SDL.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/frame.h>
}

#include "screen.h"

struct Yuv {
    uint8_t y, u, v;
};

struct Rgb {
    int r, g, b;
};

// The quadrants: top-left, top-right, bottom-left, bottom-right.
struct Pattern {
    Yuv quadrant[4];
};

extern const Pattern kPatternA;
extern const Pattern kPatternB;

// A YUV 4:2:0 frame of `pattern`, with lines longer than the width (the
// allocator's alignment), as decoders give them.
AVFrame* make_frame(int width, int height, const Pattern& pattern);

// A frame as a hardware decoder gives it: no pixels in memory, plane 3
// holds the platform's buffer.
AVFrame* make_hardware_frame(int width, int height);

// The colour SDL shows for a YUV colour in a picture of this size (SDL picks
// BT.601 or BT.709 by the height).
Rgb expected_rgb(Yuv yuv, int width = 4, int height = 4);

// The quadrant of a frame point.
int quadrant_of(int x, int y, int width, int height);

bool near(Rgb a, Rgb b, int tolerance = 12);
std::string to_string(Rgb c);

// A screen parameter record with the run's defaults and nothing for input.
vl_screen_params default_screen_params();

// The frame sink's open with a codec context of this size.
bool sink_open(vl_screen* screen, int width, int height);
bool sink_push(vl_screen* screen, const AVFrame* frame);

// Hands every queued event to the screen as the run's loop does; false when
// the screen said to end the run.
bool pump_events(vl_screen* screen);

// Events of `type` waiting in SDL's queue.
int queued_events(Uint32 type);

// Sends a window event of this kind through SDL's queue.
void push_window_event(vl_screen* screen, Uint8 kind);

// One image saved per present by the dummy video driver.
class SavedFrames {
public:
    explicit SavedFrames(const std::string& dir) : dir_(dir) {}
    std::vector<std::string> files() const;
    size_t count() const { return files().size(); }
    // The newest image of the window as pixels; false when there is none.
    bool load_last(Uint32 window_id, std::vector<Rgb>* pixels, int* width, int* height) const;

private:
    std::string dir_;
};

// Checks the picture against the screen's own coordinate mapping: every
// sampled drawable point inside the content rectangle shows the colour of
// the frame point it maps to, and points outside are black.
void expect_picture(vl_screen* screen, const std::vector<Rgb>& pixels, int width, int height,
                    const Pattern& pattern, const std::string& what);

// The same check without failing: the number of wrong points, and the first
// of them described in `first`.
int count_picture_mismatches(vl_screen* screen, const std::vector<Rgb>& pixels, int width, int height,
                             const Pattern& pattern, std::string* first);

// A screen on SDL's video driver `driver`, set up as the run does, with the
// frames a test made freed at the end.
class ScreenFixture : public ::testing::Test {
protected:
    explicit ScreenFixture(const char* driver) : driver_(driver) {}
    void SetUp() override;
    void TearDown() override;

    void init(const vl_screen_params& params);
    void destroy();

    const AVFrame* frame(int width, int height, const Pattern& pattern);
    const AVFrame* hardware_frame(int width, int height);

    // Opens the sink with this size and shows a first frame.
    void start(int width, int height, const Pattern& pattern);

    vl_screen screen_;
    bool initialised_ = false;

private:
    const char* driver_;
    std::vector<AVFrame*> frames_;
};
