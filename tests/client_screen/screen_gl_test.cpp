// The screen on an OpenGL renderer (SDL's offscreen driver through Mesa):
// trilinear filtering and the pixels read back from the renderer.
#include <gtest/gtest.h>

#include <stdlib.h>

#include "log_capture.h"
#include "screen_fixture.h"
#include "screen_geometry.h"

namespace {

class ScreenGlTest : public ScreenFixture {
protected:
    ScreenGlTest() : ScreenFixture("offscreen") {}

    // Draws the screen once more into a texture of the drawable's size and
    // reads it back: what a present leaves in the window is not readable.
    void expect_rendered(const Pattern& pattern, const std::string& what) {
        SDL_Renderer* renderer = screen_.display.renderer;
        int w;
        int h;
        ASSERT_EQ(SDL_GetRendererOutputSize(renderer, &w, &h), 0);
        SDL_Texture* target = SDL_CreateTexture(renderer, SDL_PIXELFORMAT_ARGB8888, SDL_TEXTUREACCESS_TARGET, w, h);
        ASSERT_NE(target, nullptr) << SDL_GetError();
        ASSERT_EQ(SDL_SetRenderTarget(renderer, target), 0) << SDL_GetError();
        push_window_event(&screen_, SDL_WINDOWEVENT_EXPOSED);
        ASSERT_TRUE(pump_events(&screen_));
        std::vector<Uint32> argb(size_t(w) * h);
        ASSERT_EQ(SDL_RenderReadPixels(renderer, nullptr, SDL_PIXELFORMAT_ARGB8888, argb.data(), w * 4), 0)
            << SDL_GetError();
        SDL_SetRenderTarget(renderer, nullptr);
        SDL_DestroyTexture(target);
        std::vector<Rgb> pixels;
        for (Uint32 p : argb) {
            pixels.push_back({int(p >> 16 & 0xFF), int(p >> 8 & 0xFF), int(p & 0xFF)});
        }
        expect_picture(&screen_, pixels, w, h, pattern, what);
    }

    LogCapture log_;
};

TEST_F(ScreenGlTest, TrilinearFilteringOnAnOpenglRenderer) {
    init(default_screen_params());
    EXPECT_EQ(log_.count("Renderer: opengl"), 1u);
    EXPECT_EQ(log_.count_containing("OpenGL version: "), 1u);
    EXPECT_EQ(log_.count("Trilinear filtering enabled"), 1u);
    EXPECT_TRUE(screen_.display.mipmaps);
    start(136, 96, kPatternA);
    expect_rendered(kPatternA, "with mipmaps");
}

TEST_F(ScreenGlTest, WithoutMipmaps) {
    vl_screen_params params = default_screen_params();
    params.mipmaps = false;
    params.window_width = 320;
    params.window_height = 320;
    params.orientation = VL_ORIENTATION_FLIP_270;
    init(params);
    EXPECT_EQ(log_.count("Trilinear filtering disabled"), 1u);
    EXPECT_FALSE(screen_.display.mipmaps);
    start(136, 96, kPatternB);
    expect_rendered(kPatternB, "flip270 without mipmaps");
}

TEST_F(ScreenGlTest, FullHdFrameScaledDownToTheDisplay) {
    vl_screen_params params = default_screen_params();
    params.orientation = VL_ORIENTATION_90;
    init(params);
    start(1920, 1080, kPatternA);
    // Limited to the display's usable bounds less the margins.
    int w;
    int h;
    SDL_GetWindowSize(screen_.window, &w, &h);
    EXPECT_LE(w, 1024 - 96);
    EXPECT_LE(h, 768 - 96);
    EXPECT_TRUE(vl_size_is_optimal({uint16_t(w), uint16_t(h)}, {1080, 1920}));
    expect_rendered(kPatternA, "1080p turned a quarter");
}

}  // namespace
