// The screen with real pixels: SDL's dummy video driver with the software
// renderer saves one image per present, which the tests read back.
#include <gtest/gtest.h>

#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include "client_hooks.h"
#include "controller.h"
#include "display_hook.h"
#include "events.h"
#include "keyboard_sdk.h"
#include "log_capture.h"
#include "screen_fixture.h"
#include "sdl_view_controller_category.h"
#include "support/temp_home.h"

namespace {

// Runs each test on SDL's dummy video driver with the software renderer inside a temporary
// directory, so every present leaves an image file that `saved_` can list and read back; it also
// forwards the fixture's `init`, adding a frozen clock.
class ScreenTest : public ScreenFixture {
protected:
    ScreenTest() : ScreenFixture("dummy") {}
    void SetUp() override {
        // The environment variable and the render hint are set before the base SetUp runs, so the
        // driver and renderer it brings up already see them.
        ASSERT_EQ(chdir(dir_.path().c_str()), 0);  // the driver saves here
        setenv("SDL_VIDEO_DUMMY_SAVE_FRAMES", "1", 1);
        SDL_SetHint(SDL_HINT_RENDER_DRIVER, "software");
        ScreenFixture::SetUp();
    }

    void TearDown() override {
        ScreenFixture::TearDown();
        // Runs after the base TearDown and puts back the hardware-decoding switch and the count of
        // frames the app showed, so a test that turned them on leaves nothing behind for the next
        // one.
        set_hardware_decoding_enabled(false);
        reset_rendered_hardware_frames();
    }

    void init(const vl_screen_params& params) {
        ScreenFixture::init(params);
        // A clock that stands still: the counts stay as the test leaves them.
        screen_.fps_counter.now = [] { return vl_tick(1000000); };
    }

    // Compares the newest saved image with the drawable size rather than the window size, since
    // the picture is drawn in drawable pixels, then checks each sampled point against the screen's
    // mapping.
    void expect_last_picture(const Pattern& pattern, const std::string& what) {
        std::vector<Rgb> pixels;
        int width = 0;
        int height = 0;
        ASSERT_TRUE(saved_.load_last(SDL_GetWindowID(screen_.window), &pixels, &width, &height)) << what;
        vl_size drawable;
        int dw;
        int dh;
        SDL_GL_GetDrawableSize(screen_.window, &dw, &dh);
        drawable = {uint16_t(dw), uint16_t(dh)};
        ASSERT_EQ(width, drawable.width) << what;
        ASSERT_EQ(height, drawable.height) << what;
        expect_picture(&screen_, pixels, width, height, pattern, what);
    }

    // Truncates SDL's int sizes to 16 bits to match `vl_size`.
    vl_size window_size() {
        int w;
        int h;
        SDL_GetWindowSize(screen_.window, &w, &h);
        return {uint16_t(w), uint16_t(h)};
    }

    // True while SDL still flags the window hidden, which the screen keeps until a frame is shown.
    bool hidden() { return SDL_GetWindowFlags(screen_.window) & SDL_WINDOW_HIDDEN; }

    TempHome dir_;
    SavedFrames saved_{dir_.path()};
    LogCapture log_;
};

// Window 300x96 and frame 136x96 have the same height, so the content keeps 136x96 and is centred:
// x = (300 - 136) / 2 = 82.
TEST_F(ScreenTest, HiddenUntilTheFirstFrameThenThePatternInsideTheRectangleAndBlackOutside) {
    vl_screen_params params = default_screen_params();
    params.window_width = 300;
    params.window_height = 96;
    init(params);
    EXPECT_EQ(vl_screen_current, &screen_);
    EXPECT_TRUE(hidden());

    // Opening the sink sets up the texture but has no picture yet: the window stays hidden and
    // nothing is presented.
    ASSERT_TRUE(sink_open(&screen_, 136, 96));
    ASSERT_TRUE(pump_events(&screen_));
    EXPECT_TRUE(hidden());
    EXPECT_EQ(log_.count("Texture: 136x96"), 1u);
    EXPECT_EQ(saved_.count(), 0u);

    // The first frame is what shows the window and gives the first saved present.
    ASSERT_TRUE(sink_push(&screen_, frame(136, 96, kPatternA)));
    ASSERT_TRUE(pump_events(&screen_));
    EXPECT_FALSE(hidden());
    EXPECT_GE(saved_.count(), 1u);
    vl_size size = window_size();
    EXPECT_EQ(size.width, 300);
    EXPECT_EQ(size.height, 96);
    EXPECT_EQ(screen_.rect.x, 82);
    EXPECT_EQ(screen_.rect.w, 136);
    expect_last_picture(kPatternA, "first frame");
    EXPECT_EQ(vl_screen_get_frame_size(&screen_).width, 136);
}

// Each pass starts a fresh screen and destroys it at the end, so every orientation is checked from
// its initial setup rather than from a turn.
TEST_F(ScreenTest, EveryOrientationShowsWhatTheCoordinatesMapTo) {
    const vl_orientation all[] = {
        VL_ORIENTATION_0,      VL_ORIENTATION_90,      VL_ORIENTATION_180,      VL_ORIENTATION_270,
        VL_ORIENTATION_FLIP_0, VL_ORIENTATION_FLIP_90, VL_ORIENTATION_FLIP_180, VL_ORIENTATION_FLIP_270,
    };
    for (vl_orientation o : all) {
        vl_screen_params params = default_screen_params();
        params.window_width = 320;
        params.window_height = 320;
        params.orientation = o;
        init(params);
        start(136, 96, kPatternA);
        expect_last_picture(kPatternA, std::string("initial orientation ") + vl_orientation_get_name(o));
        destroy();
    }
}

TEST_F(ScreenTest, OrientationChangeWhileRunning) {
    init(default_screen_params());
    start(136, 96, kPatternA);
    vl_size before = window_size();
    EXPECT_EQ(before.width, 136);
    EXPECT_EQ(before.height, 96);
    // The window is resized as soon as the orientation changes: a quarter turn swaps 136x96 to
    // 96x136; the pump afterwards draws the turned picture.
    vl_screen_set_orientation(&screen_, VL_ORIENTATION_FLIP_90);
    EXPECT_EQ(log_.count("Display orientation set to flip90"), 1u);
    vl_size after = window_size();
    EXPECT_EQ(after.width, 96);
    EXPECT_EQ(after.height, 136);
    ASSERT_TRUE(pump_events(&screen_));
    expect_last_picture(kPatternA, "after turning to flip90");
}

// Two frames pushed before the main thread runs: the second replaces the first, so only one
// frame-ready event waits and the first frame counts as skipped.
TEST_F(ScreenTest, TwoFramesBeforeOneConsumeGiveOneRenderAndOneSkippedFrame) {
    vl_screen_params params = default_screen_params();
    params.start_fps_counter = true;
    init(params);
    start(136, 96, kPatternA);
    ASSERT_TRUE(vl_fps_counter_is_started(&screen_.fps_counter));
    size_t presents = saved_.count();

    ASSERT_TRUE(sink_push(&screen_, frame(136, 96, kPatternA)));
    ASSERT_TRUE(sink_push(&screen_, frame(136, 96, kPatternB)));
    EXPECT_EQ(queued_events(VL_EVENT_FRAME_READY), 1);
    EXPECT_EQ(screen_.fps_counter.nr_skipped, 1u);

    // A single pump renders once, and what it shows is the newer frame, pattern B.
    unsigned rendered = screen_.fps_counter.nr_rendered;
    ASSERT_TRUE(pump_events(&screen_));
    EXPECT_EQ(screen_.fps_counter.nr_rendered, rendered + 1);
    EXPECT_EQ(saved_.count(), presents + 1);
    expect_last_picture(kPatternB, "the newer frame");
}

// A frame of another size mid-stream makes a new texture, logged once, and the window takes the
// new content size.
TEST_F(ScreenTest, SizeChangeMidStreamRecreatesTheTextureAndResizesTheWindow) {
    init(default_screen_params());
    start(136, 96, kPatternA);
    ASSERT_TRUE(sink_push(&screen_, frame(96, 136, kPatternB)));
    ASSERT_TRUE(pump_events(&screen_));
    EXPECT_EQ(log_.count("Texture: 96x136"), 1u);
    vl_size size = window_size();
    EXPECT_EQ(size.width, 96);
    EXPECT_EQ(size.height, 136);
    EXPECT_EQ(vl_screen_get_frame_size(&screen_).height, 136);
    expect_last_picture(kPatternB, "after the size change");

    // And back, with the picture still right.
    ASSERT_TRUE(sink_push(&screen_, frame(136, 96, kPatternA)));
    ASSERT_TRUE(pump_events(&screen_));
    expect_last_picture(kPatternA, "after the second size change");
}

// Event watch that counts size-change window events as SDL sees them; its return value is not used
// for watches.
int count_size_changes(void* userdata, SDL_Event* event) {
    if (event->type == SDL_WINDOWEVENT && event->window.event == SDL_WINDOWEVENT_SIZE_CHANGED) {
        ++*static_cast<int*>(userdata);
    }
    return 0;
}

// While maximized, content changes must not resize the window; on restore the saved 136x96 window
// is fitted once to the newest content 68x96 by keeping its height, giving 68x96.
TEST_F(ScreenTest, ContentChangesWhileMaximizedResizeOnceOnRestoreFromTheFirstSavedSize) {
    init(default_screen_params());
    start(136, 96, kPatternA);
    int resizes = 0;
    // Added after `start`, so the resizes made while starting are not counted.
    SDL_AddEventWatch(count_size_changes, &resizes);

    push_window_event(&screen_, SDL_WINDOWEVENT_MAXIMIZED);
    ASSERT_TRUE(pump_events(&screen_));
    ASSERT_TRUE(sink_push(&screen_, frame(96, 136, kPatternB)));
    ASSERT_TRUE(pump_events(&screen_));
    ASSERT_TRUE(sink_push(&screen_, frame(68, 96, kPatternA)));
    ASSERT_TRUE(pump_events(&screen_));
    EXPECT_EQ(resizes, 0);
    EXPECT_EQ(window_size().width, 136);

    push_window_event(&screen_, SDL_WINDOWEVENT_RESTORED);
    ASSERT_TRUE(pump_events(&screen_));
    EXPECT_EQ(resizes, 1);
    // 136x96 for content 136x96, scaled to content 68x96.
    vl_size size = window_size();
    EXPECT_EQ(size.width, 68);
    EXPECT_EQ(size.height, 96);
    expect_last_picture(kPatternA, "after restore");
    // Removed before `resizes` goes out of scope, since the watch holds its address.
    SDL_DelEventWatch(count_size_changes, &resizes);
}

// Resize to fit keeps the height of a 400x100 window, giving width 136 * 100 / 96 = 141.67, cut to
// 141; pixel-perfect then sets the window to the frame's own 136x96.
TEST_F(ScreenTest, ResizeToFitAndPixelPerfect) {
    vl_screen_params params = default_screen_params();
    params.window_width = 400;
    params.window_height = 100;
    init(params);
    start(136, 96, kPatternA);
    vl_screen_resize_to_fit(&screen_);
    vl_size size = window_size();
    EXPECT_EQ(size.width, 141);  // keeps the height: 136 * 100 / 96
    EXPECT_EQ(size.height, 100);
    EXPECT_EQ(log_.count("Resized to optimal size: 141x100"), 1u);
    vl_screen_resize_to_pixel_perfect(&screen_);
    size = window_size();
    EXPECT_EQ(size.width, 136);
    EXPECT_EQ(size.height, 96);
    EXPECT_EQ(log_.count("Resized to pixel-perfect: 136x96"), 1u);
}

// With a half turn, the content's top-left window point (82, 0) maps to the frame's bottom-right
// corner (136, 96), and its bottom-right (218, 96) maps to the frame origin.
TEST_F(ScreenTest, WindowToFrameCoordinates) {
    vl_screen_params params = default_screen_params();
    params.window_width = 300;
    params.window_height = 96;
    params.orientation = VL_ORIENTATION_180;
    init(params);
    start(136, 96, kPatternA);
    // The content is 136 wide from x 82; turned half a turn.
    vl_point p = vl_screen_convert_window_to_frame_coords(&screen_, 82, 0);
    EXPECT_EQ(p.x, 136);
    EXPECT_EQ(p.y, 96);
    p = vl_screen_convert_window_to_frame_coords(&screen_, 82 + 136, 96);
    EXPECT_EQ(p.x, 0);
    EXPECT_EQ(p.y, 0);
}

// With hardware decoding on, the app's display hook shows every frame and the
// screen draws none of them through SDL; with it off, the screen fills its
// texture with each frame and presents it.
TEST_F(ScreenTest, EachFrameIsDrawnByTheAppOrByTheScreenNeverByBoth) {
    // Both modes run in one test; the counters are reset and the saved-image count noted before
    // each init, and the screen is destroyed after each pass.
    constexpr unsigned kFrames = 6;
    for (bool app_shows : {true, false}) {
        SCOPED_TRACE(app_shows ? "hardware decoding on" : "hardware decoding off");
        set_hardware_decoding_enabled(app_shows);
        reset_rendered_hardware_frames();
        size_t saved_before = saved_.count();
        init(default_screen_params());
        ASSERT_TRUE(sink_open(&screen_, 136, 96));
        for (unsigned i = 0; i < kFrames; ++i) {
            ASSERT_TRUE(sink_push(&screen_, frame(136, 96, i % 2 ? kPatternB : kPatternA)));
            ASSERT_TRUE(pump_events(&screen_));
        }
        EXPECT_FALSE(hidden());
        const vl_display& display = screen_.display;
        if (app_shows) {
            EXPECT_EQ(rendered_hardware_frames().count, kFrames);
            EXPECT_EQ(display.texture_uploads, 0u);
            EXPECT_EQ(display.presents, 0u);
            EXPECT_EQ(saved_.count(), saved_before) << "nothing presented through SDL";
            // Window events can also bump the generation, so only a lower bound holds.
            EXPECT_GE(display.command_generation, kFrames);  // a render per frame, and per window event
        } else {
            EXPECT_EQ(rendered_hardware_frames().count, 0u);
            EXPECT_EQ(display.texture_uploads, kFrames);
            EXPECT_GE(display.presents, kFrames);
            EXPECT_EQ(saved_.count() - saved_before, display.presents);
            EXPECT_EQ(display.command_generation, 0u);
            expect_last_picture(kPatternB, "the last frame");
        }
        destroy();
    }
}

// Hardware frames carry no pixels, so only the app's hook draws them; the checks go through the
// screen's coordinate mapping and its counters.
TEST_F(ScreenTest, WithTheAppShowingTheFramesTheCoordinatesFollowSizeAndOrientation) {
    set_hardware_decoding_enabled(true);
    vl_screen_params params = default_screen_params();
    params.window_width = 300;
    params.window_height = 300;
    init(params);
    ASSERT_TRUE(sink_open(&screen_, 136, 96));
    ASSERT_TRUE(sink_push(&screen_, hardware_frame(136, 96)));
    ASSERT_TRUE(pump_events(&screen_));
    EXPECT_FALSE(hidden());
    RenderedHardwareFrames shown = rendered_hardware_frames();
    EXPECT_EQ(shown.count, 1u);
    EXPECT_EQ(shown.with_pixel_buffer, 1u);
    EXPECT_EQ(shown.last_width, 136);

    // A size change.
    ASSERT_TRUE(sink_push(&screen_, hardware_frame(96, 136)));
    ASSERT_TRUE(pump_events(&screen_));
    EXPECT_EQ(rendered_hardware_frames().count, 2u);
    EXPECT_EQ(vl_screen_get_frame_size(&screen_).width, 96);
    // `r` refers to the screen's live rectangle, so later reads see the values after each pump.
    const SDL_Rect& r = screen_.rect;
    // The bottom-right drawable corner of the content maps to the far frame corner of the new
    // 96x136 frame.
    vl_point p = vl_screen_convert_drawable_to_frame_coords(&screen_, r.x + r.w, r.y + r.h);
    EXPECT_EQ(p.x, 96);
    EXPECT_EQ(p.y, 136);

    // A quarter turn: the content lies on its side, its top-left corner is
    // the frame's bottom-left.
    uint64_t generation = screen_.display.command_generation;
    vl_screen_set_orientation(&screen_, VL_ORIENTATION_90);
    ASSERT_TRUE(sink_push(&screen_, hardware_frame(96, 136)));
    ASSERT_TRUE(pump_events(&screen_));
    EXPECT_GT(r.w, r.h);
    EXPECT_NEAR(double(r.w) / r.h, 136.0 / 96.0, 0.02);
    p = vl_screen_convert_drawable_to_frame_coords(&screen_, r.x, r.y);
    EXPECT_EQ(p.x, 0);
    EXPECT_EQ(p.y, 136);
    EXPECT_GE(screen_.display.command_generation, generation + 2);  // the turn and the frame

    EXPECT_EQ(rendered_hardware_frames().count, 3u);
    EXPECT_EQ(screen_.display.texture_uploads, 0u);
    EXPECT_EQ(screen_.display.presents, 0u);
    EXPECT_EQ(saved_.count(), 0u);
}

// The app's display layer draws into the screen's window with the screen's
// renderer: each frame it shows is one present, with the frame's picture.
TEST_F(ScreenTest, TheAppsDisplayLayerShowsEachFrameOnceInTheWindow) {
    constexpr unsigned kFrames = 5;
    // Must come before init so the window the screen makes gets the app's display layer.
    install_sdl_view_controller_category();
    set_hardware_decoding_enabled(true);
    init(default_screen_params());
    ASSERT_TRUE(sink_open(&screen_, 136, 96));
    for (unsigned i = 0; i < kFrames; ++i) {
        ASSERT_TRUE(sink_push(&screen_, frame(136, 96, i % 2 ? kPatternA : kPatternB)));
        ASSERT_TRUE(pump_events(&screen_));
    }
    // The layer shared by the hook; it counts every frame it has shown.
    std::shared_ptr<av::DisplayLayer> layer = shared_display_layer();
    ASSERT_NE(layer, nullptr);
    // The first frame comes before the window is shown, and is shown with it.
    EXPECT_EQ(layer->frameCount(), kFrames);
    // Every frame the layer shows is one saved image, while the screen's own present count stays
    // zero.
    EXPECT_EQ(saved_.count(), layer->frameCount());
    EXPECT_EQ(screen_.display.presents, 0u);
    expect_last_picture(kPatternB, "through the app's display layer");
}

TEST_F(ScreenTest, UnsupportedFrameFormatEndsTheRunWithAnError) {
    init(default_screen_params());
    ASSERT_TRUE(sink_open(&screen_, 136, 96));
    // A 4:4:4 frame, a format the screen cannot upload; the push itself still succeeds and the
    // failure only shows when the main thread takes the event.
    AVFrame* frame = av_frame_alloc();
    frame->width = 136;
    frame->height = 96;
    frame->format = AV_PIX_FMT_YUV444P;
    ASSERT_EQ(av_frame_get_buffer(frame, 0), 0);
    EXPECT_TRUE(sink_push(&screen_, frame));
    av_frame_free(&frame);
    // The pump returns false, meaning the run ends, with the format error and the update failure
    // each logged once.
    EXPECT_FALSE(pump_events(&screen_));
    EXPECT_EQ(log_.count("Unsupported frame format: yuv444p"), 1u);
    EXPECT_EQ(log_.count("Frame update failed"), 1u);
}

// Expose and size-change events arrive before any frame: nothing is drawn and the window stays
// hidden.
TEST_F(ScreenTest, WindowEventsBeforeTheFirstFrameDrawNothing) {
    init(default_screen_params());
    ASSERT_TRUE(sink_open(&screen_, 136, 96));
    push_window_event(&screen_, SDL_WINDOWEVENT_EXPOSED);
    push_window_event(&screen_, SDL_WINDOWEVENT_SIZE_CHANGED);
    ASSERT_TRUE(pump_events(&screen_));
    EXPECT_EQ(saved_.count(), 0u);
    EXPECT_TRUE(hidden());
}

// Three screens are made and destroyed in turn; afterwards no watch may still point at any of
// them.
TEST_F(ScreenTest, DestroyRemovesTheResizeWatch) {
    // Several runs in one process, each with its own screen.
    for (int run = 0; run < 3; ++run) {
        init(default_screen_params());
        start(136, 96, kPatternA);
        destroy();
    }
    size_t presents = saved_.count();
    // A resize after the screens are gone must not render with them.
    SDL_Event event = {};
    event.type = SDL_WINDOWEVENT;
    event.window.event = SDL_WINDOWEVENT_RESIZED;
    SDL_PushEvent(&event);
    EXPECT_EQ(saved_.count(), presents);
    EXPECT_EQ(log_.count_containing("Could not render texture"), 0u);
    EXPECT_EQ(vl_screen_current, nullptr);

    // A live screen renders at once on a resize, before the event is taken.
    init(default_screen_params());
    start(136, 96, kPatternA);
    presents = saved_.count();
    // The live screen's watch renders during the push itself, giving exactly one more present; the
    // pump then takes the queued event.
    SDL_PushEvent(&event);
    EXPECT_EQ(saved_.count(), presents + 1);
    ASSERT_TRUE(pump_events(&screen_));
}

// A controller whose thread never runs: what the screen queues stays there.
class ScreenClipboardTest : public ScreenTest {
protected:
    // The controller gets one end of a socket pair; nothing reads the other end and its thread is
    // never started, so queued messages can be inspected.
    void SetUp() override {
        ScreenTest::SetUp();
        ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv_), 0);
        ASSERT_TRUE(vl_controller_init(&controller_, sv_[0]));
    }
    // The controller is destroyed before the sockets it uses are closed.
    void TearDown() override {
        vl_controller_destroy(&controller_);
        close(sv_[0]);
        close(sv_[1]);
        ScreenTest::TearDown();
    }

    // Dispatches the event directly instead of through SDL's queue; the result is the screen's
    // answer on whether the run goes on.
    bool clipboard_update() {
        SDL_Event event = {};
        event.type = SDL_CLIPBOARDUPDATE;
        return vl_screen_dispatch_event(&screen_, &event);
    }

    // Both ends start at -1 so the fields hold no valid descriptor before SetUp.
    int sv_[2] = {-1, -1};
    vl_controller controller_;
};

TEST_F(ScreenClipboardTest, SentWithControlAndSynchronisation) {
    vl_screen_params params = default_screen_params();
    params.controller = &controller_;
    params.clipboard_autosync = true;
    init(params);
    ASSERT_EQ(SDL_SetClipboardText("copied here"), 0);
    EXPECT_TRUE(clipboard_update());
    ASSERT_EQ(controller_.queue.size, 1u);
    // With one message queued, it is the one at the queue's origin.
    const vl_control_message& msg = controller_.queue.data[controller_.queue.origin];
    EXPECT_EQ(msg.type, VL_CTRL_SET_CLIPBOARD);
    EXPECT_STREQ(msg.set_clipboard.text, "copied here");
    EXPECT_EQ(msg.set_clipboard.sequence, 0u);
    EXPECT_FALSE(msg.set_clipboard.paste);
}

TEST_F(ScreenClipboardTest, KeptLocalWithoutSynchronisation) {
    vl_screen_params params = default_screen_params();
    params.controller = &controller_;
    params.clipboard_autosync = false;
    init(params);
    ASSERT_EQ(SDL_SetClipboardText("a secret"), 0);
    EXPECT_TRUE(clipboard_update());
    EXPECT_EQ(controller_.queue.size, 0u);
}

TEST_F(ScreenClipboardTest, IgnoredWithoutControl) {
    vl_screen_params params = default_screen_params();
    params.controller = nullptr;
    params.clipboard_autosync = true;
    init(params);
    ASSERT_EQ(SDL_SetClipboardText("text"), 0);
    EXPECT_TRUE(clipboard_update());
    EXPECT_EQ(controller_.queue.size, 0u);
}

// Each clipboard update queues one message; after the queue's maximum the next cannot be queued,
// and the screen ends the run and logs it once.
TEST_F(ScreenClipboardTest, AFullQueueEndsTheRun) {
    vl_screen_params params = default_screen_params();
    params.controller = &controller_;
    init(params);
    ASSERT_EQ(SDL_SetClipboardText("text"), 0);
    for (int i = 0; i < VL_CONTROL_MSG_QUEUE_MAX; ++i) {
        ASSERT_TRUE(clipboard_update());
    }
    EXPECT_FALSE(clipboard_update());
    EXPECT_EQ(log_.count("Could not request 'set device clipboard'"), 1u);
}

// A key held when the window loses the keyboard goes up on the device: its
// release will reach another window.
TEST_F(ScreenClipboardTest, LosingTheKeyboardReleasesTheHeldKeys) {
    // The keyboard injects through the same controller, so the key-down and the release both land
    // in its queue.
    vl_keyboard_sdk kb{};
    vl_keyboard_sdk_init(&kb, &controller_, VL_KEY_INJECT_MODE_MIXED, false);
    vl_screen_params params = default_screen_params();
    params.controller = &controller_;
    params.kp = &kb.key_processor;
    init(params);
    SDL_Event event = {};
    event.type = SDL_KEYDOWN;
    event.key.windowID = SDL_GetWindowID(screen_.window);
    event.key.keysym.sym = SDLK_a;
    event.key.keysym.scancode = SDL_SCANCODE_A;
    ASSERT_TRUE(vl_screen_dispatch_event(&screen_, &event));
    ASSERT_EQ(controller_.queue.size, 1u);

    event = {};
    event.type = SDL_WINDOWEVENT;
    event.window.windowID = SDL_GetWindowID(screen_.window);
    event.window.event = SDL_WINDOWEVENT_FOCUS_LOST;
    ASSERT_TRUE(vl_screen_dispatch_event(&screen_, &event));
    ASSERT_EQ(controller_.queue.size, 2u);
    // The release is the second message, one slot past the origin, wrapped by the queue's
    // capacity.
    const vl_control_message& up = controller_.queue.data[(controller_.queue.origin + 1) % controller_.queue.cap];
    EXPECT_EQ(up.type, VL_CTRL_INJECT_KEYCODE);
    EXPECT_EQ(up.inject_keycode.action, AKEY_EVENT_ACTION_UP);
    EXPECT_EQ(up.inject_keycode.keycode, AKEYCODE_A);
}

}  // namespace
