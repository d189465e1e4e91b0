#include "UIKit/SDLWindowOverlay.h"

#include <SDL2/SDL.h>

#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "AVFoundation/DisplayLayer.h"
#include "Foundation/Log.h"
#include "Foundation/RunLoop.h"
#include "UIKit/DrawingFingerprint.h"
#include "UIKit/MouseTouches.h"
#include "UIKit/Renderer.h"
#include "UIKit/SDLWindowProxy.h"
#include "UIKit/ViewController.h"
#include "UIKit/Window.h"

namespace uikit {

namespace {

// How often the views are looked at for changes made by timers and tasks
// (a guide that appears, a press held long enough, a flash that ends).
constexpr double kLookIntervalSeconds = 0.05;

struct Overlay {
    std::weak_ptr<Window> window;
    // The mouse, from a left button press on one of its views to the
    // release; a press it still holds is cancelled when it goes.
    std::shared_ptr<MouseTouchTranslator> mouse = std::make_shared<MouseTouchTranslator>();
    // What was drawn last; nothing is drawn again while the views show the
    // same and the window keeps its size.
    std::string drawnState;
    int drawnWidth = 0;
    int drawnHeight = 0;
};

std::map<uint32_t, Overlay>& overlays() {
    static auto* all = new std::map<uint32_t, Overlay>;  // main thread only
    return *all;
}

foundation::RunLoop::TimerId& lookTimer() {
    static foundation::RunLoop::TimerId timer = 0;  // main thread only
    return timer;
}

void lookAgainLater() {
    lookTimer() = foundation::RunLoop::main().postAfter(kLookIntervalSeconds, [] {
        lookTimer() = 0;
        if (!overlays().empty()) {
            SDLWindowOverlay::refresh();
            lookAgainLater();
        }
    });
}

Overlay* find(uint32_t sdl_window_id) {
    auto it = overlays().find(sdl_window_id);
    return it == overlays().end() ? nullptr : &it->second;
}

std::shared_ptr<SDLProxyViewController> proxyFor(uint32_t sdl_window_id) {
    for (const auto& proxy : SDLWindowProxy::windows()) {
        if (proxy->sdlWindowId() == sdl_window_id) {
            return proxy->rootViewController();
        }
    }
    return nullptr;
}

// The size the overlay is drawn at: the window's drawable, in pixels.
bool drawableSize(uint32_t sdl_window_id, int* width, int* height) {
    SDL_Window* window = SDL_GetWindowFromID(sdl_window_id);
    if (!window) {
        return false;
    }
    SDL_Renderer* renderer = SDL_GetRenderer(window);
    if (!renderer || SDL_GetRendererOutputSize(renderer, width, height) != 0) {
        SDL_GetWindowSize(window, width, height);
    }
    return *width > 0 && *height > 0;
}

// Whether the press at `point` lands on a view of the overlay rather than
// on the bare display under it: the window's root view stands for SDL's own
// view, which the device's input goes to.
bool landsOnOverlayView(Window& window, Point point) {
    window.layoutIfNeeded();
    View* hit = window.hitTest(point);
    if (!hit || hit == &window) {
        return false;
    }
    ViewController* root = window.rootViewController();
    return !(root && root->isViewLoaded() && hit == root->view().get());
}

void draw(uint32_t sdl_window_id, Overlay& overlay, bool evenIfUnchanged) {
    auto window = overlay.window.lock();
    auto proxy = proxyFor(sdl_window_id);
    int width = 0;
    int height = 0;
    if (!window || !proxy || !drawableSize(sdl_window_id, &width, &height)) {
        return;
    }
    window->layoutIfNeeded();
    std::string state = drawingFingerprint(*window);
    if (!evenIfUnchanged && state == overlay.drawnState && width == overlay.drawnWidth &&
        height == overlay.drawnHeight) {
        return;
    }
    double scale = window->bounds().width() > 0 ? width / window->bounds().width() : 1;
    std::string error;
    SDL_Surface* surface = renderViewToSurface(*window, scale, &error);
    if (!surface) {
        foundation::Log("The views over the mirrored screen cannot be drawn: %s", error.c_str());
        return;
    }
    auto image = std::make_shared<av::OverlayImage>();
    image->width = surface->w;
    image->height = surface->h;
    image->rgba.resize(static_cast<size_t>(surface->w) * surface->h * 4);
    bool transparent = true;
    for (int y = 0; y < surface->h; ++y) {
        uint8_t* row = &image->rgba[static_cast<size_t>(y) * surface->w * 4];
        std::memcpy(row, static_cast<const uint8_t*>(surface->pixels) + static_cast<size_t>(y) * surface->pitch,
                    static_cast<size_t>(surface->w) * 4);
        for (int x = 0; x < surface->w && transparent; ++x) {
            transparent = row[x * 4 + 3] == 0;
        }
    }
    SDL_FreeSurface(surface);
    overlay.drawnState = std::move(state);
    overlay.drawnWidth = width;
    overlay.drawnHeight = height;
    // Views that show nothing cost the pictures nothing.
    proxy->setOverlay(transparent ? nullptr : std::move(image));
}

}  // namespace

void SDLWindowOverlay::attach(uint32_t sdl_window_id, std::shared_ptr<Window> window) {
    detach(sdl_window_id);
    Overlay& overlay = overlays()[sdl_window_id];
    overlay.window = window;
    draw(sdl_window_id, overlay, true);
    if (!lookTimer()) {
        lookAgainLater();
    }
}

void SDLWindowOverlay::detach(uint32_t sdl_window_id) {
    auto it = overlays().find(sdl_window_id);
    if (it == overlays().end()) {
        return;
    }
    std::shared_ptr<MouseTouchTranslator> mouse = it->second.mouse;
    overlays().erase(it);
    mouse->cancel();
    if (auto proxy = proxyFor(sdl_window_id)) {
        proxy->setOverlay(nullptr);
    }
    if (overlays().empty() && lookTimer()) {
        foundation::RunLoop::main().cancel(lookTimer());
        lookTimer() = 0;
    }
}

bool SDLWindowOverlay::isAttached(uint32_t sdl_window_id) {
    return find(sdl_window_id) != nullptr;
}

bool SDLWindowOverlay::takeEvent(const SDL_Event& event) {
    if (!foundation::RunLoop::isMainThread()) {
        return false;  // a run waiting on another thread (tests): the views are the main thread's
    }
    uint32_t id = 0;
    switch (event.type) {
        case SDL_MOUSEBUTTONDOWN:
        case SDL_MOUSEBUTTONUP:
            if (event.button.which == SDL_TOUCH_MOUSEID) {
                return false;  // SDL's own copy of a touch: not a mouse
            }
            id = event.button.windowID;
            break;
        case SDL_MOUSEMOTION:
            if (event.motion.which == SDL_TOUCH_MOUSEID) {
                return false;
            }
            id = event.motion.windowID;
            break;
        default:
            return false;
    }
    Overlay* overlay = find(id);
    std::shared_ptr<Window> window = overlay ? overlay->window.lock() : nullptr;
    if (!window) {
        return false;
    }
    // Kept for the call: what a touch sets off may take the overlay off.
    std::shared_ptr<MouseTouchTranslator> mouse = overlay->mouse;
    // The window's points are the SDL window's coordinates.
    constexpr double kScale = 1;
    bool taken = false;
    if (mouse->isPressed()) {
        taken = mouse->handleEvent(event, window, kScale);
    } else if (event.type == SDL_MOUSEBUTTONDOWN && event.button.button == SDL_BUTTON_LEFT) {
        Point point = pointFromPixels(event.button.x, event.button.y, kScale);
        if (landsOnOverlayView(*window, point)) {
            mouse->press(window, point);
            taken = true;
        }
    }
    if (taken) {
        refresh();
    }
    return taken;
}

void SDLWindowOverlay::refresh() {
    std::vector<uint32_t> ids;
    for (const auto& entry : overlays()) {
        ids.push_back(entry.first);
    }
    // Drawing runs no app code, but stay safe against a detach all the same.
    for (uint32_t id : ids) {
        if (Overlay* overlay = find(id)) {
            draw(id, *overlay, false);
        }
    }
}

}  // namespace uikit
