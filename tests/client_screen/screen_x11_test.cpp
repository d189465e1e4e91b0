// The screen in a real X11 window on a virtual X server, read back from the
// server as a user would see it.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <chrono>
#include <thread>

#include <SDL_syswm.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include "log_capture.h"
#include "screen_fixture.h"
#include "xvfb.h"

namespace {

class ScreenX11Test : public ScreenFixture {
protected:
    ScreenX11Test() : ScreenFixture("x11") {}
    void SetUp() override {
        ASSERT_TRUE(xvfb_.ok()) << xvfb_.error();
        ScreenFixture::SetUp();
    }

    // The window's pixels as the X server holds them.
    bool capture(std::vector<Rgb>* pixels, int* width, int* height) {
        SDL_SysWMinfo info;
        SDL_VERSION(&info.version);
        if (!SDL_GetWindowWMInfo(screen_.window, &info) || info.subsystem != SDL_SYSWM_X11) {
            return false;
        }
        Display* display = info.info.x11.display;
        XSync(display, False);
        int w;
        int h;
        SDL_GL_GetDrawableSize(screen_.window, &w, &h);
        XImage* image = XGetImage(display, info.info.x11.window, 0, 0, w, h, AllPlanes, ZPixmap);
        if (!image) {
            return false;
        }
        pixels->clear();
        for (int y = 0; y < h; ++y) {
            for (int x = 0; x < w; ++x) {
                unsigned long p = XGetPixel(image, x, y);
                pixels->push_back({int(p >> 16 & 0xFF), int(p >> 8 & 0xFF), int(p & 0xFF)});
            }
        }
        XDestroyImage(image);
        *width = w;
        *height = h;
        return true;
    }

    // The server draws asynchronously: look until the picture is right.
    void expect_on_screen(const Pattern& pattern, const std::string& what) {
        std::string first = "nothing captured";
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        do {
            ASSERT_TRUE(pump_events(&screen_));
            std::vector<Rgb> pixels;
            int w;
            int h;
            if (capture(&pixels, &w, &h) && !count_picture_mismatches(&screen_, pixels, w, h, pattern, &first)) {
                return;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        } while (std::chrono::steady_clock::now() < deadline);
        ADD_FAILURE() << what << ": " << first;
    }

    Xvfb xvfb_;
    LogCapture log_;
};

TEST_F(ScreenX11Test, ThePatternInAnX11Window) {
    vl_screen_params params = default_screen_params();
    params.window_width = 400;
    params.window_height = 200;
    params.orientation = VL_ORIENTATION_270;
    init(params);
    EXPECT_TRUE(SDL_GetWindowFlags(screen_.window) & SDL_WINDOW_HIDDEN);

    start(136, 96, kPatternA);
    EXPECT_FALSE(SDL_GetWindowFlags(screen_.window) & SDL_WINDOW_HIDDEN);
    expect_on_screen(kPatternA, "first frame, turned 270");

    ASSERT_TRUE(sink_push(&screen_, frame(96, 136, kPatternB)));
    expect_on_screen(kPatternB, "after a size change");
}

}  // namespace
