// The screen in a real X11 window on a virtual X server, read back from the
// server as a user would see it.
#include <gtest/gtest.h>

#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <thread>

#include "control_test_support.h"
#include "keyboard_sdk.h"
#include "programs.h"

#include <SDL_syswm.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include "log_capture.h"
#include "screen_fixture.h"
#include "xvfb.h"

namespace {

// Every test gets its own virtual X server. Members are built before SetUp runs, so the Xvfb
// constructor has already set DISPLAY when ScreenFixture::SetUp opens the screen, and the window
// lands on that server.
class ScreenX11Test : public ScreenFixture {
protected:
    ScreenX11Test() : ScreenFixture("x11") {}
    void SetUp() override {
        // ok() needs both a positive pid and a display number. Without them the test stops here
        // with the reason Xvfb gives, instead of failing later inside SDL.
        ASSERT_TRUE(xvfb_.ok()) << xvfb_.error();
        ScreenFixture::SetUp();
    }

    // The window's pixels as the X server holds them.
    bool capture(std::vector<Rgb>* pixels, int* width, int* height) {
        SDL_SysWMinfo info;
        // SDL_GetWindowWMInfo only fills the struct when its version field has been set first.
        SDL_VERSION(&info.version);
        // Under any video driver but X11 there is nothing to read back. The caller then keeps
        // retrying until its deadline.
        if (!SDL_GetWindowWMInfo(screen_.window, &info) || info.subsystem != SDL_SYSWM_X11) {
            return false;
        }
        Display* display = info.info.x11.display;
        // Waits until the server has handled every request sent so far, so the image holds the
        // drawing that has already been issued.
        XSync(display, False);
        int w;
        int h;
        SDL_GL_GetDrawableSize(screen_.window, &w, &h);
        // ZPixmap with AllPlanes gives one packed value per pixel, which XGetPixel can read
        // directly.
        XImage* image = XGetImage(display, info.info.x11.window, 0, 0, w, h, AllPlanes, ZPixmap);
        if (!image) {
            return false;
        }
        // Cleared so that a retry does not append to an earlier capture.
        pixels->clear();
        for (int y = 0; y < h; ++y) {
            for (int x = 0; x < w; ++x) {
                unsigned long p = XGetPixel(image, x, y);
                // Reads the 24-bit TrueColor layout of the Xvfb screen, with red in bits 16 to 23.
                // For example, 0x00FF8000 becomes {255, 128, 0}.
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
        // Holds whatever count_picture_mismatches last wrote. It keeps this text only if no
        // capture ever succeeded.
        std::string first = "nothing captured";
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        // do/while makes at least one attempt even if the deadline has passed. The loop pumps
        // events so the screen can draw, captures, and returns at the first capture with zero
        // mismatches.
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
    // init alone keeps the window hidden. Only the first frame from start shows it.
    EXPECT_TRUE(SDL_GetWindowFlags(screen_.window) & SDL_WINDOW_HIDDEN);

    start(136, 96, kPatternA);
    EXPECT_FALSE(SDL_GetWindowFlags(screen_.window) & SDL_WINDOW_HIDDEN);
    expect_on_screen(kPatternA, "first frame, turned 270");

    // Width and height are swapped from the first frame (96x136 instead of 136x96), so the screen
    // has to handle a new frame size.
    ASSERT_TRUE(sink_push(&screen_, frame(96, 136, kPatternB)));
    expect_on_screen(kPatternB, "after a size change");
}

// The key messages queued so far, as (action, device key) pairs.
std::vector<std::pair<int, int>> queued_keys(vl_controller* controller) {
    std::vector<std::pair<int, int>> keys;
    for (const control_test::Bytes& msg : control_test::take_queued(controller)) {
        // Keeps only 14-byte key-injection messages and drops every other message. Byte 1 is the
        // action, and bytes 2 to 5 are the key, big-endian: 00 00 00 1D gives 29.
        if (msg.size() == 14 && msg[0] == VL_CTRL_INJECT_KEYCODE) {
            keys.emplace_back(msg[1], msg[2] << 24 | msg[3] << 16 | msg[4] << 8 | msg[5]);
        }
    }
    return keys;
}

void xdotool(const std::vector<std::string>& args) {
    std::vector<std::string> all = {"xdotool"};
    all.insert(all.end(), args.begin(), args.end());
    // Blocks until xdotool ends, for at most 30 s. Each call sends one key event through the X
    // server to the focused window.
    runProgram(all, std::chrono::seconds(30));
}

// Real keys from the X server reach the device as pairs: every key that
// went down goes up, also when Ctrl is let go before the letter and when
// the keyboard moves to another window of the program with keys held.
TEST_F(ScreenX11Test, EveryKeyThatWentDownGoesUp) {
    int sv[2];
    // Gives the controller a real socket to own. The test reads nothing from sv[1]; it checks
    // messages through queued_keys.
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
    vl_controller controller;
    ASSERT_TRUE(vl_controller_init(&controller, sv[0]));
    vl_keyboard_sdk kb{};
    vl_keyboard_sdk_init(&kb, &controller, VL_KEY_INJECT_MODE_TEXT, false);
    vl_screen_params params = default_screen_params();
    params.controller = &controller;
    params.kp = &kb.key_processor;
    init(params);
    start(136, 96, kPatternA);
    // A second window of the same program, to which the keyboard focus is moved while keys are
    // held.
    SDL_Window* other = SDL_CreateWindow("other", 0, 0, 100, 100, SDL_WINDOW_SHOWN);
    ASSERT_NE(other, nullptr) << SDL_GetError();

    // As the app does: events of its other windows go elsewhere.
    auto pump = [&] {
        SDL_Event event;
        while (SDL_PollEvent(&event)) {
            // Key and window events of the other window are dropped, so the key-ups that xdotool
            // sends after the focus moves never reach the screen. The two ups expected later must
            // therefore come from the screen itself.
            bool others = (event.type == SDL_KEYDOWN || event.type == SDL_KEYUP)
                                  ? event.key.windowID == SDL_GetWindowID(other)
                                  : event.type == SDL_WINDOWEVENT && event.window.windowID == SDL_GetWindowID(other);
            if (!others) {
                ASSERT_TRUE(vl_screen_dispatch_event(&screen_, &event));
            }
        }
    };
    // Asks for focus, then pumps until SDL reports it or 20 s pass. Returns whether the focus
    // arrived.
    auto focus = [&](SDL_Window* window) {
        SDL_SetWindowInputFocus(window);
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (SDL_GetKeyboardFocus() != window && std::chrono::steady_clock::now() < deadline) {
            pump();
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return SDL_GetKeyboardFocus() == window;
    };
    auto keys_until = [&](size_t count) {
        std::vector<std::pair<int, int>> keys;
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (keys.size() < count && std::chrono::steady_clock::now() < deadline) {
            pump();
            for (const auto& key : queued_keys(&controller)) keys.push_back(key);
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        // Anything more comes at once.
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        pump();
        for (const auto& key : queued_keys(&controller)) keys.push_back(key);
        return keys;
    };
    const int DOWN = 0, UP = 1, CTRL_LEFT = 113, A = 29;

    ASSERT_TRUE(focus(screen_.window));
    xdotool({"keydown", "Control_L"});
    xdotool({"keydown", "a"});
    xdotool({"keyup", "Control_L"});
    xdotool({"keyup", "a"});
    std::vector<std::pair<int, int>> expected = {{DOWN, CTRL_LEFT}, {DOWN, A}, {UP, CTRL_LEFT}, {UP, A}};
    EXPECT_EQ(keys_until(4), expected) << "Ctrl let go before A";

    xdotool({"keydown", "Control_L"});
    xdotool({"keydown", "a"});
    expected = {{DOWN, CTRL_LEFT}, {DOWN, A}};
    EXPECT_EQ(keys_until(2), expected);
    ASSERT_TRUE(focus(other));
    xdotool({"keyup", "a"});
    xdotool({"keyup", "Control_L"});
    std::vector<std::pair<int, int>> ups = keys_until(2);
    // The order of the two releases is not fixed. Sorting by (action, key) puts A (29) before
    // CTRL_LEFT (113).
    std::sort(ups.begin(), ups.end());
    expected = {{UP, A}, {UP, CTRL_LEFT}};
    EXPECT_EQ(ups, expected) << "the keyboard went to another window with keys held";

    SDL_DestroyWindow(other);
    // Destroyed before the controller, which was handed to the screen through params.
    destroy();
    vl_controller_destroy(&controller);
    close(sv[0]);
    close(sv[1]);
}

}  // namespace
