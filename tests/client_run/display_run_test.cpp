// A whole mirroring run shown through the app's display layer: the device's
// H.264 stream, decoded in software, reaches the layer on the run's window.
#include <stdlib.h>

#include <functional>
#include <memory>

#include <gtest/gtest.h>

#include <SDL.h>

#include "../display/ppm.h"
#include "client_hooks.h"
#include "display_hook.h"
#include "mirror_run_fixture.h"
#include "sdl_view_controller_category.h"
#include "vistle.h"

namespace {

// Until the process's display layer, a fresh one (not `previous`), has shown
// that many frames.
std::function<bool()> layer_shown(uint64_t frames, std::shared_ptr<av::DisplayLayer> previous = nullptr) {
    return [=] {
        std::shared_ptr<av::DisplayLayer> layer = shared_display_layer();
        return layer && layer != previous && layer->frameCount() >= frames;
    };
}

TEST_F(MirrorRunTest, FramesReachTheDisplayLayerOnTheRunsWindow) {
    setenv("SDL_VIDEODRIVER", "offscreen", 1);
    ASSERT_EQ(SDL_Init(SDL_INIT_EVENTS), 0) << SDL_GetError();
    install_sdl_view_controller_category();
    set_hardware_decoding_enabled(true);
    StartMirrorDevice({});
    FlushEvents();
    int result = RunClientUntil({"--no-audio"}, layer_shown(5));
    set_hardware_decoding_enabled(false);
    ASSERT_EQ(result, VL_EXIT_NORMAL);

    std::shared_ptr<av::DisplayLayer> layer = shared_display_layer();
    ASSERT_NE(layer, nullptr);
    EXPECT_GE(layer->frameCount(), 5u);
    EXPECT_FALSE(layer->hasSuperlayer()) << "the run's window went away with the run";
    std::string snapshot = path("screen.ppm"), error;
    ASSERT_TRUE(display_layer_write_snapshot(snapshot, &error)) << error;
    Ppm ppm;
    ASSERT_TRUE(read_ppm(snapshot, &ppm));
    EXPECT_TRUE(looks_like_bars(ppm, ppm.height * 3 / 4));

    // A second run gets a fresh layer on its own window, and its count grows.
    FlushEvents();
    set_hardware_decoding_enabled(true);
    result = RunClientUntil({"--no-audio"}, layer_shown(3, layer));
    set_hardware_decoding_enabled(false);
    ASSERT_EQ(result, VL_EXIT_NORMAL);
    ASSERT_NE(shared_display_layer(), layer);
    EXPECT_GE(shared_display_layer()->frameCount(), 3u);
}

// A device whose screen never changes sends one frame. It reaches the display
// before the run's window exists and must still be shown once the window is
// there. The decoder could not set up the hardware device here: the log must
// not claim hardware decoding.
TEST_F(MirrorRunTest, TheOnlyFrameOfAStillScreenIsShown) {
    setenv("SDL_VIDEODRIVER", "offscreen", 1);
    ASSERT_EQ(SDL_Init(SDL_INIT_EVENTS), 0) << SDL_GetError();
    install_sdl_view_controller_category();
    set_hardware_decoding_enabled(true);
    devsim::MirrorOptions mirror;
    mirror.frame_count = 1;
    StartMirrorDevice(mirror);
    FlushEvents();
    testing::internal::CaptureStderr();
    int result = RunClient({"--no-audio", "--time-limit=2"});
    std::string err = testing::internal::GetCapturedStderr();
    set_hardware_decoding_enabled(false);
    ASSERT_EQ(result, VL_EXIT_NORMAL);

    std::shared_ptr<av::DisplayLayer> layer = shared_display_layer();
    ASSERT_NE(layer, nullptr);
    EXPECT_EQ(layer->frameCount(), 1u);
    std::string snapshot = path("still.ppm"), error;
    ASSERT_TRUE(display_layer_write_snapshot(snapshot, &error)) << error;
    Ppm ppm;
    ASSERT_TRUE(read_ppm(snapshot, &ppm));
    EXPECT_TRUE(looks_like_bars(ppm, ppm.height * 3 / 4));
    EXPECT_EQ(err.find("Using hardware decoding"), std::string::npos) << err;
}

}  // namespace
