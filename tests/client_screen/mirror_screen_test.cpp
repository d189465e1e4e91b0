// Whole mirroring runs that show the simulated device's screen: client_main
// against the device's mirroring server, with the picture read back from
// SDL's dummy driver images, from a real X11 window on a virtual X server,
// and through the OpenGL renderer of the offscreen driver.
#include <gtest/gtest.h>

#include <stdlib.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <thread>

#include <SDL.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include "client_hooks.h"
#include "devsim/test_pattern.h"
#include "display_hook.h"
#include "events.h"
#include "mirror_run_fixture.h"
#include "screen_fixture.h"
#include "screen_geometry.h"
#include "sdl_view_controller_category.h"
#include "vistle.h"
#include "xvfb.h"

using namespace std::chrono_literals;

namespace {

constexpr int kDeviceWidth = 360;
constexpr int kDeviceHeight = 800;

// Checks a picture of the whole drawable against the device's test pattern
// (colour bars over the top three quarters) drawn into the content
// rectangle, with black around it.
int count_pattern_mismatches(const std::vector<Rgb>& pixels, int width, int height, std::string* first) {
    vl_size content = {kDeviceWidth, kDeviceHeight};
    SDL_Rect rect = vl_content_rect({uint16_t(width), uint16_t(height)}, content, nullptr);
    int mismatches = 0;
    for (int gy = 1; gy < 24; ++gy) {
        for (int gx = 1; gx < 24; ++gx) {
            int x = gx * width / 24;
            int y = gy * height / 24;
            Rgb got = pixels[size_t(y) * width + x];
            bool inside = x >= rect.x + 2 && x < rect.x + rect.w - 2 && y >= rect.y + 2 && y < rect.y + rect.h - 2;
            bool outside = x < rect.x - 1 || x > rect.x + rect.w || y < rect.y - 1 || y > rect.y + rect.h;
            Rgb want;
            if (outside) {
                want = {0, 0, 0};
            } else if (!inside) {
                continue;  // on the edge
            } else {
                vl_point f = vl_drawable_to_frame(rect, content, VL_ORIENTATION_0, x, y);
                int bar_width = kDeviceWidth / 4;
                if (f.y >= kDeviceHeight * 3 / 4 - 4 || std::abs(f.x % bar_width) < 4 ||
                    bar_width - f.x % bar_width < 4) {
                    continue;  // the moving square's band, or a bar's edge
                }
                const devsim::YuvColor& c = devsim::kPatternBars[f.x / bar_width];
                want = expected_rgb({c.y, c.u, c.v}, kDeviceWidth, kDeviceHeight);
            }
            if (!near(got, want, 16) && !mismatches++) {
                *first = "drawable " + std::to_string(x) + "," + std::to_string(y) + " shows " + to_string(got) +
                         ", expected " + to_string(want);
            }
        }
    }
    return mismatches;
}

// Counts the frames a run's decoder hands to its screen, as they are posted
// to the main thread. The main thread takes each posted frame, draws and
// presents it before it comes to a quit posted later: a run ended once N
// frames were posted has shown N pictures.
class PostedFrames {
public:
    PostedFrames() {
        // Event watches last as long as SDL's events do.
        SDL_Init(SDL_INIT_EVENTS);
        SDL_AddEventWatch(&PostedFrames::watch, this);
    }
    ~PostedFrames() {
        SDL_DelEventWatch(&PostedFrames::watch, this);
        SDL_QuitSubSystem(SDL_INIT_EVENTS);
    }
    std::function<bool()> at_least(int frames) {
        count_ = 0;
        return [this, frames] { return count_ >= frames; };
    }

private:
    static int watch(void* data, SDL_Event* event) {
        if (event->type == VL_EVENT_FRAME_READY) {
            ++static_cast<PostedFrames*>(data)->count_;
        }
        return 0;
    }
    std::atomic<int> count_{0};
};

class MirrorScreenTest : public MirrorRunTest {
protected:
    void SetUp() override {
        MirrorRunTest::SetUp();
        ASSERT_EQ(chdir(getenv("HOME")), 0);  // the dummy driver saves its images here
        setenv("VISTLE_ICON_PATH", VISTLE_PROJECT_ICON, 1);
    }
    void TearDown() override {
        set_hardware_decoding_enabled(false);
        MirrorRunTest::TearDown();
    }

    void use_dummy_driver() {
        setenv("SDL_VIDEODRIVER", "dummy", 1);
        setenv("SDL_VIDEO_DUMMY_SAVE_FRAMES", "1", 1);
    }

    void expect_last_image_shows_the_device(const std::string& what) {
        SavedFrames saved(getenv("HOME"));
        std::vector<Rgb> pixels;
        int width = 0;
        int height = 0;
        ASSERT_TRUE(saved.load_last(1, &pixels, &width, &height)) << what << ": no image saved";
        std::string first;
        EXPECT_EQ(count_pattern_mismatches(pixels, width, height, &first), 0) << what << ": " << first;
    }
};

TEST_F(MirrorScreenTest, TheDevicesScreenWithBarsAroundIt) {
    StartMirrorDevice({});
    use_dummy_driver();
    FlushEvents();
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    PostedFrames frames;
    ASSERT_EQ(RunClientUntil({"--no-audio", "--render-driver=software", "--window-width=600", "--window-height=672"},
                             frames.at_least(3)),
              VL_EXIT_NORMAL);
    std::string out = testing::internal::GetCapturedStdout();
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(out.find("INFO: Renderer: software\n"), std::string::npos);
    EXPECT_NE(out.find("INFO: Texture: 360x800\n"), std::string::npos);
    EXPECT_EQ(err.find("Could not load icon"), std::string::npos);
    expect_last_image_shows_the_device("a window wider than the device");
    EXPECT_EQ(vl_screen_current, nullptr);
}

// The app's way: its display layer shows each frame in the run's window, and
// the screen presents nothing of its own over it.
TEST_F(MirrorScreenTest, WithHardwareDecodingOnTheAppsDisplayShowsEachFrameOnce) {
    StartMirrorDevice({});
    use_dummy_driver();
    install_sdl_view_controller_category();
    set_hardware_decoding_enabled(true);  // asked for, but there is no such device here
    FlushEvents();
    PostedFrames frames;
    ASSERT_EQ(RunClientUntil({"--no-audio", "--render-driver=software"}, frames.at_least(3)), VL_EXIT_NORMAL);
    EXPECT_GT(rendered_hardware_frames().count, 0u);
    std::shared_ptr<av::DisplayLayer> layer = shared_display_layer();
    ASSERT_NE(layer, nullptr);
    EXPECT_GT(layer->frameCount(), 0u);
    EXPECT_EQ(SavedFrames(getenv("HOME")).count(), layer->frameCount()) << "one present per frame shown";
    expect_last_image_shows_the_device("frames shown by the app's display layer");
}

TEST_F(MirrorScreenTest, OpenglRendererWithTrilinearFiltering) {
    StartMirrorDevice({});
    setenv("SDL_VIDEODRIVER", "offscreen", 1);
    FlushEvents();
    testing::internal::CaptureStdout();
    PostedFrames frames;
    ASSERT_EQ(RunClientUntil({"--no-audio"}, frames.at_least(1)), VL_EXIT_NORMAL);
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("INFO: Renderer: opengl\n"), std::string::npos);
    EXPECT_NE(out.find("INFO: Trilinear filtering enabled\n"), std::string::npos);
    EXPECT_NE(out.find("INFO: Texture: 360x800\n"), std::string::npos);
}

// Pushes events into a run from another thread once it is connected, then
// ends the run: its loop has taken each of them before it comes to the quit.
class EventPusher {
public:
    EventPusher(StatusLog* statuses, std::vector<SDL_Event> events)
        : thread_([statuses, events] {
              if (statuses->wait_for(ClientStatusConnected, 60s)) {
                  for (SDL_Event event : events) {
                      SDL_PushEvent(&event);
                  }
              }
              SDL_Event quit = {};
              quit.type = SDL_QUIT;
              SDL_PushEvent(&quit);
          }) {}
    ~EventPusher() { thread_.join(); }

private:
    std::thread thread_;
};

TEST_F(MirrorScreenTest, ARunWithoutAScreenLeavesThePreviousRunsScreenAlone) {
    StartMirrorDevice({});
    use_dummy_driver();
    FlushEvents();
    {
        PostedFrames frames;
        ASSERT_EQ(RunClientUntil({"--no-audio", "--render-driver=software"}, frames.at_least(2)), VL_EXIT_NORMAL);
    }

    // No playback, but control with clipboard synchronisation starts SDL's
    // video: window, input and clipboard events arrive all the same.
    std::vector<SDL_Event> events(4);
    events[0].type = SDL_CLIPBOARDUPDATE;
    events[1].type = SDL_KEYDOWN;
    events[1].key.keysym.sym = SDLK_a;
    events[2].type = SDL_MOUSEBUTTONDOWN;
    events[2].button.button = SDL_BUTTON_LEFT;
    events[3].type = SDL_WINDOWEVENT;
    events[3].window.event = SDL_WINDOWEVENT_EXPOSED;
    FlushEvents();
    statuses_.reset();  // a log of this run's statuses only
    statuses_ = std::make_unique<StatusLog>();
    testing::internal::CaptureStderr();
    {
        EventPusher pusher(statuses_.get(), events);
        EXPECT_EQ(RunClient({"-N", "--no-audio", "--record=" + path("run.mkv")}), VL_EXIT_NORMAL);
    }
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(err.find("Could not render texture"), std::string::npos) << err;
}

// Finds the run's window on the X server through a connection of its own
// and reads its pixels, while the run goes on on the main thread.
class X11Watcher {
public:
    X11Watcher() : thread_([this] { watch(); }) {}
    ~X11Watcher() {
        stop_ = true;
        thread_.join();
    }
    bool saw_the_device() const { return seen_; }
    std::string last_mismatch() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return mismatch_;
    }

private:
    // The window may go away between finding and reading it: Xlib's default
    // handler (or SDL's, which calls it) would end the process then. Set again
    // each time, since SDL puts its own in place when its video starts.
    static int ignore_error(Display*, XErrorEvent*) { return 0; }

    void watch() {
        Display* display = XOpenDisplay(nullptr);
        if (!display) {
            return;
        }
        while (!stop_ && !seen_) {
            XSetErrorHandler(ignore_error);
            check(display);
            std::this_thread::sleep_for(20ms);
        }
        XCloseDisplay(display);
    }

    void check(Display* display) {
        Window root;
        Window parent;
        Window* children = nullptr;
        unsigned count = 0;
        if (!XQueryTree(display, DefaultRootWindow(display), &root, &parent, &children, &count)) {
            return;
        }
        for (unsigned i = 0; i < count && !seen_; ++i) {
            XWindowAttributes attributes;
            if (!XGetWindowAttributes(display, children[i], &attributes) || attributes.map_state != IsViewable) {
                continue;
            }
            XImage* image = XGetImage(display, children[i], 0, 0, attributes.width, attributes.height, AllPlanes,
                                      ZPixmap);
            if (!image) {
                continue;
            }
            std::vector<Rgb> pixels;
            for (int y = 0; y < attributes.height; ++y) {
                for (int x = 0; x < attributes.width; ++x) {
                    unsigned long p = XGetPixel(image, x, y);
                    pixels.push_back({int(p >> 16 & 0xFF), int(p >> 8 & 0xFF), int(p & 0xFF)});
                }
            }
            XDestroyImage(image);
            std::string first;
            if (count_pattern_mismatches(pixels, attributes.width, attributes.height, &first) == 0) {
                seen_ = true;
            } else {
                std::lock_guard<std::mutex> lock(mutex_);
                mismatch_ = first;
            }
        }
        XFree(children);
    }

    std::atomic<bool> stop_{false};
    std::atomic<bool> seen_{false};
    mutable std::mutex mutex_;
    std::string mismatch_ = "no window seen";
    std::thread thread_;
};

class MirrorScreenX11Test : public MirrorScreenTest, public testing::WithParamInterface<bool> {};

// Read back from the X server: what a person sees, drawn by the screen itself
// or by the app's display layer.
TEST_P(MirrorScreenX11Test, TheDevicesScreenInAnX11Window) {
    Xvfb xvfb;
    ASSERT_TRUE(xvfb.ok()) << xvfb.error();
    ASSERT_TRUE(XInitThreads());
    setenv("SDL_VIDEODRIVER", "x11", 1);
    if (GetParam()) {
        install_sdl_view_controller_category();
        set_hardware_decoding_enabled(true);
    }
    StartMirrorDevice({});
    FlushEvents();
    X11Watcher watcher;
    ASSERT_EQ(RunClientUntil({"--no-audio", "--window-width=500", "--window-height=600"},
                             [&watcher] { return watcher.saw_the_device(); }),
              VL_EXIT_NORMAL);
    EXPECT_TRUE(watcher.saw_the_device()) << watcher.last_mismatch();
    if (GetParam()) {
        ASSERT_NE(shared_display_layer(), nullptr);
        EXPECT_GT(shared_display_layer()->frameCount(), 0u);
    }
}

INSTANTIATE_TEST_SUITE_P(Shown, MirrorScreenX11Test, testing::Values(false, true),
                         [](const testing::TestParamInfo<bool>& info) {
                             return info.param ? "ByTheAppsDisplayLayer" : "ByTheScreen";
                         });

}  // namespace
