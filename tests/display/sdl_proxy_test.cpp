// The SDL window proxy and the display hook on SDL's offscreen driver: proxy
// windows follow SDL's window, display layers follow the proxy view, touches
// become finger events, and the presenter lets go of its texture when the
// window hides.
#include <gtest/gtest.h>

#include <SDL2/SDL.h>
#include <cstdlib>

#include "AVFoundation/DisplayPresenter.h"
#include "UIKit/SDLWindowProxy.h"
#include "client_hooks.h"
#include "display_hook.h"
#include "frames.h"
#include "sdl_view_controller_category.h"

namespace {

class SdlProxyTest : public ::testing::Test {
  protected:
    // Every test gets a fresh SDL with the offscreen driver and the view-controller category
    // installed.
    void SetUp() override {
        setenv("SDL_VIDEODRIVER", "offscreen", 1);
        ASSERT_EQ(SDL_Init(SDL_INIT_VIDEO | SDL_INIT_EVENTS), 0) << SDL_GetError();
        install_sdl_view_controller_category();
    }
    // frames_ owns every frame the test made. Layers hold their own references, so freeing these
    // drops only the test's reference.
    void TearDown() override {
        for (AVFrame* f : frames_) {
            av_frame_free(&f);
        }
        SDL_Quit();
    }

    // Windows start hidden: a proxy appears only when one is shown.
    SDL_Window* window(int w, int h) {
        SDL_Window* win = SDL_CreateWindow("proxy", 0, 0, w, h, SDL_WINDOW_HIDDEN);
        EXPECT_NE(win, nullptr) << SDL_GetError();
        return win;
    }

    AVFrame* frame(int w, int h) {
        frames_.push_back(make_bars_frame(w, h));
        return frames_.back();
    }

    std::vector<AVFrame*> frames_;
};

TEST_F(SdlProxyTest, ProxyWindowFollowsShowResizeAndHide) {
    SDL_Window* win = window(320, 240);
    EXPECT_TRUE(uikit::SDLWindowProxy::windows().empty()) << "no proxy before the window is shown";
    SDL_ShowWindow(win);
    auto proxy = uikit::SDLWindowProxy::firstWindowWithClassName("SDL_");
    ASSERT_NE(proxy, nullptr);
    EXPECT_EQ(proxy->className(), "SDL_uikitwindow");
    EXPECT_EQ(proxy->sdlWindowId(), SDL_GetWindowID(win));
    auto controller = proxy->rootViewController();
    EXPECT_EQ(controller->className(), "SDL_uikitviewcontroller");
    EXPECT_TRUE(controller->isViewLoaded());
    EXPECT_EQ(controller->viewBounds().width, 320);
    EXPECT_EQ(controller->viewBounds().height, 240);

    // A layer put on the view keeps the view's bounds.
    display_layer_show(av::PixelBufferCreateWithFrame(frame(64, 32)));
    auto layer = shared_display_layer();
    ASSERT_NE(layer, nullptr);
    ASSERT_EQ(controller->displayLayers().size(), 1u);
    SDL_SetWindowSize(win, 400, 300);
    EXPECT_EQ(controller->viewBounds().width, 400);
    EXPECT_EQ(layer->frame(), (av::LayerRect{0, 0, 400, 300}));

    // Hiding removes the proxy window and takes the layer off the view.
    SDL_HideWindow(win);
    EXPECT_TRUE(uikit::SDLWindowProxy::windows().empty());
    EXPECT_FALSE(layer->hasSuperlayer());
    EXPECT_TRUE(controller->displayLayers().empty());
    SDL_DestroyWindow(win);
}

// The window appears only after the first picture: the newest picture
// before it is kept, and shown once the window is there.
TEST_F(SdlProxyTest, NewestFrameBeforeAnyWindowIsShownWhenTheWindowAppears) {
    // With no window yet, only the newest picture is held. older drops back to its own single
    // reference, and nothing is enqueued, so frameCount is 0.
    AVFrame* older = frame(64, 32);
    AVFrame* f = frame(64, 32);
    display_layer_show(av::PixelBufferCreateWithFrame(older));
    display_layer_show(av::PixelBufferCreateWithFrame(f));
    EXPECT_EQ(av_buffer_get_ref_count(older->buf[0]), 1) << "only the newest picture is kept";
    EXPECT_EQ(av_buffer_get_ref_count(f->buf[0]), 2);
    ASSERT_NE(shared_display_layer(), nullptr);
    EXPECT_EQ(shared_display_layer()->frameCount(), 0u);

    SDL_Window* win = window(64, 32);
    // Showing the window attaches the layer and enqueues the kept picture, f, as frame 1.
    SDL_ShowWindow(win);
    auto layer = shared_display_layer();
    EXPECT_TRUE(layer->hasSuperlayer());
    EXPECT_EQ(layer->frameCount(), 1u);
    EXPECT_EQ(layer->lastBuffer()->data[0], f->data[0]);
    display_layer_show(av::PixelBufferCreateWithFrame(f));
    EXPECT_EQ(layer->frameCount(), 2u);
    SDL_HideWindow(win);
    SDL_DestroyWindow(win);

    // A later window gets a new layer with its next frame.
    SDL_Window* second = window(64, 32);
    SDL_ShowWindow(second);
    display_layer_show(av::PixelBufferCreateWithFrame(f));
    auto next = shared_display_layer();
    EXPECT_NE(next, layer);
    EXPECT_EQ(next->windowId(), SDL_GetWindowID(second));
    EXPECT_EQ(next->frameCount(), 1u);
    SDL_HideWindow(second);
    SDL_DestroyWindow(second);
}

TEST_F(SdlProxyTest, SoftwareFramesThroughTheHookAreShown) {
    SDL_Window* win = window(64, 32);
    SDL_ShowWindow(win);
    AVFrame* f = frame(64, 32);
    // The frame has no fourth plane pointer, and the hook shows it as a plain picture, counting
    // both calls.
    ASSERT_EQ(f->data[3], nullptr);
    ios_render_hardware_frame(f);
    ios_render_hardware_frame(f);
    auto layer = shared_display_layer();
    ASSERT_NE(layer, nullptr);
    EXPECT_EQ(layer->frameCount(), 2u);
    EXPECT_EQ(layer->lastBuffer()->data[0], f->data[0]);
    SDL_HideWindow(win);
    SDL_DestroyWindow(win);
}

TEST_F(SdlProxyTest, FailedLayerIsFlushedBeforeTheNextPicture) {
    SDL_Window* win = window(64, 32);
    SDL_ShowWindow(win);
    // The RGB24 frame fails the layer. display_layer_show flushes before the next picture, so a
    // good frame renders again.
    frames_.push_back(make_bars_frame(64, 32, AV_PIX_FMT_RGB24));
    display_layer_show(av::PixelBufferCreateWithFrame(frames_.back()));
    auto layer = shared_display_layer();
    EXPECT_EQ(layer->status(), av::DisplayLayerStatus::Failed);
    display_layer_show(av::PixelBufferCreateWithFrame(frame(64, 32)));
    EXPECT_EQ(layer->status(), av::DisplayLayerStatus::Rendering);
    SDL_HideWindow(win);
    SDL_DestroyWindow(win);
}

TEST_F(SdlProxyTest, PresenterDrawsIntoTheWindow) {
    SDL_Window* win = window(128, 64);
    SDL_Renderer* renderer = SDL_CreateRenderer(win, -1, SDL_RENDERER_SOFTWARE);
    ASSERT_NE(renderer, nullptr) << SDL_GetError();
    // The presenter draws without a shown window. A 64×32 picture into 128×64 has the same 2:1
    // aspect, so ResizeAspect fills the window.
    av::DisplayPresenter presenter(SDL_GetWindowID(win));
    ASSERT_TRUE(presenter.draw(frame(64, 32), av::VideoGravity::ResizeAspect));
    EXPECT_TRUE(presenter.hasTexture());
    // The bars were drawn over the whole window (same aspect).
    Uint32 pixel = 0;
    // Column 8 of 128 is in the first bar (x < 32), so red must be high and green low.
    SDL_Rect first_bar = {8, 32, 1, 1};
    ASSERT_EQ(SDL_RenderReadPixels(renderer, &first_bar, SDL_PIXELFORMAT_ARGB8888, &pixel, 4), 0);
    EXPECT_GT((pixel >> 16) & 0xff, 160u);
    EXPECT_LT((pixel >> 8) & 0xff, 80u);
    presenter.releaseTexture();
    EXPECT_FALSE(presenter.hasTexture());
    SDL_DestroyRenderer(renderer);
    SDL_DestroyWindow(win);
}

// An overlay: its top half clear, its bottom half black at the given alpha.
av::OverlayImageRef half_covered_overlay(int w, int h, uint8_t alpha) {
    auto image = std::make_shared<av::OverlayImage>();
    image->width = w;
    image->height = h;
    image->rgba.assign(static_cast<size_t>(w) * h * 4, 0);
    for (int y = h / 2; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            image->rgba[(static_cast<size_t>(y) * w + x) * 4 + 3] = alpha;
        }
    }
    return image;
}

Uint32 red_of(SDL_Renderer* renderer, int x, int y) {
    Uint32 pixel = 0;
    SDL_Rect at = {x, y, 1, 1};
    EXPECT_EQ(SDL_RenderReadPixels(renderer, &at, SDL_PIXELFORMAT_ARGB8888, &pixel, 4), 0);
    return (pixel >> 16) & 0xff;
}

// The views over the layer are drawn over its pictures, with their alpha,
// at once when they change and with every picture after.
TEST_F(SdlProxyTest, TheOverlayIsDrawnOverThePicturesWithItsAlpha) {
    SDL_Window* win = window(128, 64);
    SDL_Renderer* renderer = SDL_CreateRenderer(win, -1, SDL_RENDERER_SOFTWARE);
    ASSERT_NE(renderer, nullptr) << SDL_GetError();
    SDL_ShowWindow(win);
    auto controller = uikit::SDLWindowProxy::firstWindowWithClassName("SDL_")->rootViewController();
    display_layer_show(av::PixelBufferCreateWithFrame(frame(64, 32)));
    auto layer = shared_display_layer();
    ASSERT_TRUE(layer->hasSuperlayer());
    // (8, 48) is in the covered bottom half of the first bar, and (8, 16) in the clear top half.
    const Uint32 red = red_of(renderer, 8, 48);
    ASSERT_GT(red, 160u);

    struct Case {
        uint8_t alpha;
        Uint32 bottom_red;  // the first bar's red under the overlay
    };
    // Alpha 255 leaves no red, and 0 leaves it all. 217 leaves red · (255 − 217) / 255 = red · 38
    // / 255, within 3.
    for (const Case& c : {Case{255, 0}, Case{217, red * 38 / 255}, Case{0, red}}) {
        SCOPED_TRACE(static_cast<int>(c.alpha));
        // Setting the overlay redraws at once over the last picture, leaving the top half
        // unchanged.
        controller->setOverlay(half_covered_overlay(128, 64, c.alpha));
        // Drawn at once, over the last picture.
        EXPECT_NEAR(red_of(renderer, 8, 48), c.bottom_red, 3);
        EXPECT_EQ(red_of(renderer, 8, 16), red);
        // And over the next one.
        display_layer_show(av::PixelBufferCreateWithFrame(frame(64, 32)));
        EXPECT_NEAR(red_of(renderer, 8, 48), c.bottom_red, 3);
    }

    // A layer added later gets the overlay the view has.
    controller->setOverlay(half_covered_overlay(128, 64, 255));
    auto later = std::make_shared<av::DisplayLayer>();
    controller->addDisplayLayer(later);
    EXPECT_EQ(later->overlay(), controller->overlay());
    controller->setOverlay(nullptr);
    display_layer_show(av::PixelBufferCreateWithFrame(frame(64, 32)));
    EXPECT_EQ(red_of(renderer, 8, 48), red);

    SDL_HideWindow(win);
    SDL_DestroyRenderer(renderer);
    SDL_DestroyWindow(win);
}

TEST_F(SdlProxyTest, HideBeforeRendererDestroyReleasesTheLayersTexture) {
    SDL_Window* win = window(128, 64);
    SDL_Renderer* renderer = SDL_CreateRenderer(win, -1, SDL_RENDERER_SOFTWARE);
    ASSERT_NE(renderer, nullptr) << SDL_GetError();
    SDL_ShowWindow(win);
    display_layer_show(av::PixelBufferCreateWithFrame(frame(64, 32)));
    auto layer = shared_display_layer();
    ASSERT_TRUE(layer->hasSuperlayer());
    // The client hides the window, then destroys the renderer: afterwards no
    // texture of that renderer may be left to free (ASan would see it).
    SDL_HideWindow(win);
    EXPECT_FALSE(layer->hasSuperlayer());
    SDL_DestroyRenderer(renderer);
    SDL_DestroyWindow(win);
    layer.reset();
}

TEST_F(SdlProxyTest, TouchesBecomeFingerEventsOfTheWindow) {
    SDL_Window* win = window(200, 100);
    SDL_ShowWindow(win);
    auto controller = uikit::SDLWindowProxy::firstWindowWithClassName("SDL_")->rootViewController();
    // Drops the events from creating and showing the window, so each peek below sees only the
    // touch just sent. SDL's range from FINGERDOWN to FINGERMOTION spans down, up and motion.
    SDL_FlushEvents(SDL_FIRSTEVENT, SDL_LASTEVENT);

    struct Case {
        uikit::TouchPhase phase;
        double x, y;
        Uint32 type;
        float nx, ny;
    };
    // Positions are divided by the 200×100 window and clamped to 0..1: (50, 25) gives 0.25, 0.25,
    // and (300, −10) gives 1.0, 0.0. Ended and Cancelled both become SDL_FINGERUP. The touch id 7
    // becomes the finger id.
    const Case cases[] = {
            {uikit::TouchPhase::Began, 50, 25, SDL_FINGERDOWN, 0.25f, 0.25f},
            {uikit::TouchPhase::Moved, 100, 50, SDL_FINGERMOTION, 0.5f, 0.5f},
            {uikit::TouchPhase::Moved, 300, -10, SDL_FINGERMOTION, 1.0f, 0.0f},  // clamped
            {uikit::TouchPhase::Ended, 200, 100, SDL_FINGERUP, 1.0f, 1.0f},
            {uikit::TouchPhase::Cancelled, 0, 0, SDL_FINGERUP, 0.0f, 0.0f},
    };
    for (const Case& c : cases) {
        controller->touches(c.phase, {{7, c.x, c.y}});
        SDL_Event event;
        ASSERT_EQ(SDL_PeepEvents(&event, 1, SDL_GETEVENT, SDL_FINGERDOWN, SDL_FINGERMOTION), 1);
        EXPECT_EQ(event.type, c.type);
        EXPECT_EQ(event.tfinger.windowID, SDL_GetWindowID(win));
        EXPECT_EQ(event.tfinger.fingerId, 7);
        EXPECT_FLOAT_EQ(event.tfinger.x, c.nx);
        EXPECT_FLOAT_EQ(event.tfinger.y, c.ny);
    }
    // Two fingers at once: one event each.
    controller->touches(uikit::TouchPhase::Began, {{1, 10, 10}, {2, 20, 20}});
    SDL_Event events[4];
    EXPECT_EQ(SDL_PeepEvents(events, 4, SDL_GETEVENT, SDL_FINGERDOWN, SDL_FINGERDOWN), 2);
    SDL_HideWindow(win);
    SDL_DestroyWindow(win);
}

}  // namespace
