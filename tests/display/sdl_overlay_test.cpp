// A window of the view model laid over an SDL window (SDL's offscreen
// driver): its views are drawn over the display layer's pictures when they
// change, and the mouse presses that land on them become its touches while
// the others stay the SDL window's.
#include <gtest/gtest.h>

#include <SDL2/SDL.h>
#include <cstdlib>

#include "AVFoundation/DisplayLayer.h"
#include "UIKit/Application.h"
#include "UIKit/GestureRecognizer.h"
#include "UIKit/SDLWindowOverlay.h"
#include "UIKit/SDLWindowProxy.h"
#include "UIKit/ViewController.h"
#include "UIKit/Window.h"
#include "frames.h"

namespace {

// The SDL window and the model window share this size. The strip covers rows 60 to 99.
constexpr int kWidth = 200;
constexpr int kHeight = 100;

class SdlOverlayTest : public ::testing::Test {
  protected:
    // The offscreen driver must be chosen before SDL_Init. The proxy is installed before the
    // window is shown, so showing it creates the proxy found by the "SDL_" prefix. The bars frame
    // is enqueued so the window shows a picture before any overlay is attached.
    void SetUp() override {
        setenv("SDL_VIDEODRIVER", "offscreen", 1);
        ASSERT_EQ(SDL_Init(SDL_INIT_VIDEO | SDL_INIT_EVENTS), 0) << SDL_GetError();
        uikit::SDLWindowProxy::install();
        sdl_window_ = SDL_CreateWindow("overlay", 0, 0, kWidth, kHeight, SDL_WINDOW_HIDDEN);
        ASSERT_NE(sdl_window_, nullptr) << SDL_GetError();
        renderer_ = SDL_CreateRenderer(sdl_window_, -1, SDL_RENDERER_SOFTWARE);
        ASSERT_NE(renderer_, nullptr) << SDL_GetError();
        SDL_ShowWindow(sdl_window_);
        id_ = SDL_GetWindowID(sdl_window_);
        proxy_ = uikit::SDLWindowProxy::firstWindowWithClassName("SDL_")->rootViewController();
        layer_ = std::make_shared<av::DisplayLayer>();
        proxy_->addDisplayLayer(layer_);
        frame_ = make_bars_frame(kWidth, kHeight);
        layer_->enqueue(av::PixelBufferCreateWithFrame(frame_));

        // The model's window over it: the bare display, and a dark strip
        // along its bottom that counts taps.
        window_ = uikit::Window::create();
        window_->setFrame(uikit::Rect(0, 0, kWidth, kHeight));
        auto controller = std::make_shared<uikit::ViewController>();
        window_->setRootViewController(controller);
        strip_ = std::make_shared<uikit::View>(uikit::Rect(0, 60, kWidth, 40));
        // Black at alpha 0.85. Each tap the recognizer sees adds one to taps_.
        strip_->setBackgroundColor(uikit::Color::withWhite(0, 0.85));
        strip_->addGestureRecognizer(
                std::make_shared<uikit::TapGestureRecognizer>([this](uikit::GestureRecognizer&) { ++taps_; }));
        controller->view()->addSubview(strip_);
        window_->makeKeyAndVisible();
    }

    // Teardown runs in a fixed order. The overlay is detached and the model window emptied first,
    // then the shared references are dropped. The SDL renderer and window go next, and the test's
    // own frame reference last, after the layer holding the other reference is gone.
    void TearDown() override {
        uikit::SDLWindowOverlay::detach(id_);
        if (window_) {
            window_->setVisible(false);
            window_->setRootViewController(nullptr);
        }
        window_.reset();
        strip_.reset();
        layer_.reset();
        proxy_.reset();
        if (sdl_window_) {
            SDL_HideWindow(sdl_window_);
            SDL_DestroyRenderer(renderer_);
            SDL_DestroyWindow(sdl_window_);
        }
        av_frame_free(&frame_);
        SDL_Quit();
    }

    // Reads one pixel as ARGB8888 and returns its red byte, bits 16 to 23.
    Uint32 redAt(int x, int y) {
        Uint32 pixel = 0;
        SDL_Rect at = {x, y, 1, 1};
        EXPECT_EQ(SDL_RenderReadPixels(renderer_, &at, SDL_PIXELFORMAT_ARGB8888, &pixel, 4), 0);
        return (pixel >> 16) & 0xff;
    }

    // A left-button event with `which` 0 for this window. Cases change the button or `which` to
    // build the events that must be refused.
    SDL_Event button(Uint32 type, int x, int y) {
        SDL_Event event;
        SDL_zero(event);
        event.type = type;
        event.button.windowID = id_;
        event.button.which = 0;
        event.button.button = SDL_BUTTON_LEFT;
        event.button.x = x;
        event.button.y = y;
        return event;
    }

    SDL_Event motion(int x, int y) {
        SDL_Event event;
        SDL_zero(event);
        event.type = SDL_MOUSEMOTION;
        event.motion.windowID = id_;
        event.motion.x = x;
        event.motion.y = y;
        return event;
    }

    SDL_Window* sdl_window_ = nullptr;
    SDL_Renderer* renderer_ = nullptr;
    uint32_t id_ = 0;
    std::shared_ptr<uikit::SDLProxyViewController> proxy_;
    std::shared_ptr<av::DisplayLayer> layer_;
    AVFrame* frame_ = nullptr;
    std::shared_ptr<uikit::Window> window_;
    std::shared_ptr<uikit::View> strip_;
    int taps_ = 0;
};

TEST_F(SdlOverlayTest, TheViewsAreDrawnOverThePicturesWhenTheyChange) {
    // (10, 80) lies in the first, red bar (x < 50) and inside the strip's rows.
    const Uint32 red = redAt(10, 80);
    ASSERT_GT(red, 160u);

    uikit::SDLWindowOverlay::attach(id_, window_);
    ASSERT_NE(proxy_->overlay(), nullptr);
    // Black at 0.85 leaves 15 % of the red: 255 · 0.15 ≈ 38, so red · 38 / 255, within 4.
    EXPECT_NEAR(redAt(10, 80), red * 38 / 255, 4) << "the strip, black at 0.85, over the first bar";
    EXPECT_EQ(redAt(10, 30), red) << "the bare display lets the picture show";

    // Unchanged views are not drawn again; a change is drawn at the next look.
    av::OverlayImageRef drawn = proxy_->overlay();
    uikit::SDLWindowOverlay::refresh();
    EXPECT_EQ(proxy_->overlay(), drawn);
    // Hiding the strip is a change, so refresh draws a new image without it and the bar's full red
    // shows again at (10, 80).
    strip_->setHidden(true);
    uikit::SDLWindowOverlay::refresh();
    EXPECT_NE(proxy_->overlay(), drawn);
    EXPECT_EQ(redAt(10, 80), red);

    uikit::SDLWindowOverlay::detach(id_);
    EXPECT_EQ(proxy_->overlay(), nullptr);
    EXPECT_FALSE(uikit::SDLWindowOverlay::isAttached(id_));
}

TEST_F(SdlOverlayTest, PressesOnItsViewsAreItsOthersStayTheWindows) {
    uikit::SDLWindowOverlay::attach(id_, window_);
    struct Case {
        const char* what;
        SDL_Event event;
        bool taken;
    };
    SDL_Event right = button(SDL_MOUSEBUTTONDOWN, 100, 80);
    right.button.button = SDL_BUTTON_RIGHT;
    SDL_Event fromTouch = button(SDL_MOUSEBUTTONDOWN, 100, 80);
    fromTouch.button.which = SDL_TOUCH_MOUSEID;
    // The cases run in order and share press state. Motion is taken only between a left press on
    // the strip and its release. That press, move and release make one tap, so taps_ ends at 1.
    const Case cases[] = {
            {"press on the bare display", button(SDL_MOUSEBUTTONDOWN, 100, 30), false},
            {"its release", button(SDL_MOUSEBUTTONUP, 100, 30), false},
            {"a move with nothing pressed", motion(100, 80), false},
            {"another button on the strip", right, false},
            {"SDL's mouse copy of a touch", fromTouch, false},
            {"press on the strip", button(SDL_MOUSEBUTTONDOWN, 100, 80), true},
            {"a move while pressed", motion(103, 82), true},
            {"the release", button(SDL_MOUSEBUTTONUP, 102, 80), true},
            {"a move after it", motion(100, 80), false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(uikit::SDLWindowOverlay::takeEvent(c.event), c.taken) << c.what;
    }
    EXPECT_EQ(taps_, 1);
    EXPECT_FALSE(uikit::Application::shared().hasActiveTouches());

    // An overlay taken off while pressed leaves no touch behind.
    EXPECT_TRUE(uikit::SDLWindowOverlay::takeEvent(button(SDL_MOUSEBUTTONDOWN, 100, 80)));
    EXPECT_TRUE(uikit::Application::shared().hasActiveTouches());
    uikit::SDLWindowOverlay::detach(id_);
    EXPECT_FALSE(uikit::Application::shared().hasActiveTouches());
    EXPECT_FALSE(uikit::SDLWindowOverlay::takeEvent(button(SDL_MOUSEBUTTONUP, 100, 80)));
    EXPECT_EQ(taps_, 1);
}

}  // namespace
