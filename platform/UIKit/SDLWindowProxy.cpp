/*
 * Mirrors each shown SDL window with a proxy window and root controller. The watch that install()
 * adds hands every SDL window event to handleWindowEvent. Showing creates and registers a proxy,
 * then runs the extensions' viewDidLoad and viewWillLayoutSubviews. A size change refreshes the
 * bounds and reruns the layout callbacks, an expose asks the layers to redisplay, and hiding
 * unregisters the proxy, runs viewWillDisappear and drops its layers. The registry's mutex guards
 * windows and extensions, and each controller's mutex guards its own state; callbacks and layer
 * calls run with neither held.
 */
#include "UIKit/SDLWindowProxy.h"

#include <SDL2/SDL.h>

#include <algorithm>
#include <map>

namespace uikit {

namespace {

// Finger events from the proxy view come from one virtual touch device.
constexpr SDL_TouchID kProxyTouchId = 0x7669;

// Every field is read and written only under mutex. Extension numbers only grow, so the map keeps
// extensions in the order added, and a removed number never names a later extension.
struct Registry {
    std::mutex mutex;
    bool installed = false;
    std::vector<std::shared_ptr<SDLProxyWindow>> windows;
    std::map<int, SDLViewControllerExtension> extensions;
    int next_extension = 1;
};

Registry& registry() {
    static Registry* r = new Registry;  // used by SDL's watch until the process ends
    return *r;
}

// Copies the extensions under the lock so the callbacks run without it and may add or remove
// extensions. Each phase takes a fresh copy, so an extension added during viewDidLoad still gets
// viewWillLayoutSubviews.
std::vector<SDLViewControllerExtension> extensions_now() {
    Registry& r = registry();
    std::lock_guard<std::mutex> lock(r.mutex);
    std::vector<SDLViewControllerExtension> all;
    for (auto& entry : r.extensions) {
        all.push_back(entry.second);
    }
    return all;
}

// The bounds sit at (0,0) with the SDL window's size. An unknown id gives all zeros, which makes
// touches normalise every coordinate to 0.
ProxyRect window_bounds(uint32_t id) {
    ProxyRect bounds;
    SDL_Window* window = SDL_GetWindowFromID(id);
    if (window) {
        int w = 0, h = 0;
        SDL_GetWindowSize(window, &w, &h);
        bounds.width = w;
        bounds.height = h;
    }
    return bounds;
}

// The window comes back by shared pointer, so the caller may keep using it after a hide removes it
// from the list.
std::shared_ptr<SDLProxyWindow> find_window(uint32_t id) {
    Registry& r = registry();
    std::lock_guard<std::mutex> lock(r.mutex);
    for (auto& w : r.windows) {
        if (w->sdlWindowId() == id) {
            return w;
        }
    }
    return nullptr;
}


// Only window events are handled. The return value means nothing to SDL for a watch, and every
// event still reaches the queue.
int SDLCALL window_watch(void*, SDL_Event* event) {
    if (event->type == SDL_WINDOWEVENT) {
        SDLWindowProxy::handleWindowEvent(event->window.windowID, event->window.event);
    }
    return 0;
}

}  // namespace

SDLProxyViewController::SDLProxyViewController(uint32_t sdl_window_id) : window_id_(sdl_window_id) {}

bool SDLProxyViewController::isViewLoaded() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return view_loaded_;
}

ProxyRect SDLProxyViewController::viewBounds() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return bounds_;
}

bool SDLProxyViewController::viewBackgroundBlack() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return background_black_;
}

void SDLProxyViewController::setViewBackgroundBlack(bool black) {
    std::lock_guard<std::mutex> lock(mutex_);
    background_black_ = black;
}

std::vector<std::shared_ptr<av::DisplayLayer>> SDLProxyViewController::displayLayers() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return layers_;
}

// The layer is attached to the SDL window first. It then gets the current overlay outside the
// lock, so a layer added after setOverlay shows it at once. Null layers are ignored.
void SDLProxyViewController::addDisplayLayer(std::shared_ptr<av::DisplayLayer> layer) {
    if (!layer) {
        return;
    }
    layer->attachToWindow(window_id_);
    av::OverlayImageRef overlay;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        overlay = overlay_;
        layers_.push_back(layer);
    }
    if (overlay) {
        layer->setOverlay(std::move(overlay));
    }
}

// Stores the overlay and copies the layer list under the lock. It then passes the overlay, null
// included, to each layer without holding the lock.
void SDLProxyViewController::setOverlay(av::OverlayImageRef overlay) {
    std::vector<std::shared_ptr<av::DisplayLayer>> layers;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        overlay_ = overlay;
        layers = layers_;
    }
    for (auto& layer : layers) {
        layer->setOverlay(overlay);
    }
}

av::OverlayImageRef SDLProxyViewController::overlay() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return overlay_;
}

void SDLProxyViewController::redisplayLayers() {
    for (auto& layer : displayLayers()) {
        layer->redisplay();
    }
}

void SDLProxyViewController::setViewBounds(ProxyRect bounds) {
    std::lock_guard<std::mutex> lock(mutex_);
    bounds_ = bounds;
}

void SDLProxyViewController::setViewBoundsFromWindow() {
    setViewBounds(window_bounds(window_id_));
}

void SDLProxyViewController::markViewLoaded() {
    std::lock_guard<std::mutex> lock(mutex_);
    view_loaded_ = true;
}

// Swapping leaves layers_ empty under the lock, so the layers are released outside it. overlay_
// stays set and reaches layers added later.
void SDLProxyViewController::dropDisplayLayers() {
    std::vector<std::shared_ptr<av::DisplayLayer>> layers;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        layers.swap(layers_);
    }
    for (auto& layer : layers) {
        // The renderer goes away right after the window hides: nothing drawn
        // with it may outlive it.
        layer->releaseRendererResources();
        layer->removeFromSuperlayer();
    }
}

void SDLProxyViewController::touches(TouchPhase phase, const std::vector<TouchPoint>& points) const {
    ProxyRect bounds = viewBounds();
    // Began becomes FINGERDOWN, Moved and Stationary become FINGERMOTION, and Ended and Cancelled
    // become FINGERUP. The bounds are read once for the whole batch, and each point becomes one
    // queued event.
    Uint32 type = phase == TouchPhase::Began ? SDL_FINGERDOWN
                : phase == TouchPhase::Moved || phase == TouchPhase::Stationary ? SDL_FINGERMOTION
                                             : SDL_FINGERUP;
    for (const TouchPoint& p : points) {
        // The coordinate is taken relative to the bounds, divided by their size and clamped. With
        // bounds 0,0,400,800 the point (100,900) gives x 0.25 and y 1. A zero size gives 0.
        auto norm = [](double v, double size) {
            return size > 0 ? static_cast<float>(std::min(1.0, std::max(0.0, v / size))) : 0.0f;
        };
        SDL_Event event;
        SDL_zero(event);
        event.type = type;
        event.tfinger.timestamp = SDL_GetTicks();
        event.tfinger.touchId = kProxyTouchId;
        event.tfinger.fingerId = p.id;
        event.tfinger.x = norm(p.x - bounds.x, bounds.width);
        event.tfinger.y = norm(p.y - bounds.y, bounds.height);
        event.tfinger.pressure = phase == TouchPhase::Ended || phase == TouchPhase::Cancelled ? 0.0f : 1.0f;
        event.tfinger.windowID = window_id_;
        SDL_PushEvent(&event);
    }
}

// The flag is tested and set under the lock, so repeated calls add the watch once. SDL is called
// after the lock is released.
void SDLWindowProxy::install() {
    Registry& r = registry();
    {
        std::lock_guard<std::mutex> lock(r.mutex);
        if (r.installed) {
            return;
        }
        r.installed = true;
    }
    SDL_AddEventWatch(window_watch, nullptr);
}

void SDLWindowProxy::uninstall() {
    Registry& r = registry();
    {
        std::lock_guard<std::mutex> lock(r.mutex);
        if (!r.installed) {
            return;
        }
        r.installed = false;
    }
    SDL_DelEventWatch(window_watch, nullptr);
}

int SDLWindowProxy::addExtension(SDLViewControllerExtension extension) {
    Registry& r = registry();
    std::lock_guard<std::mutex> lock(r.mutex);
    // Numbers start at 1 and are never reused. Removing an unknown number does nothing.
    int number = r.next_extension++;
    r.extensions[number] = std::move(extension);
    return number;
}

void SDLWindowProxy::removeExtension(int number) {
    Registry& r = registry();
    std::lock_guard<std::mutex> lock(r.mutex);
    r.extensions.erase(number);
}

std::vector<std::shared_ptr<SDLProxyWindow>> SDLWindowProxy::windows() {
    Registry& r = registry();
    std::lock_guard<std::mutex> lock(r.mutex);
    return r.windows;
}

// Every proxy window has the same class name, so this returns the first window in appearance order
// whenever that name contains `part`.
std::shared_ptr<SDLProxyWindow> SDLWindowProxy::firstWindowWithClassName(const std::string& part) {
    for (auto& w : windows()) {
        if (w->className().find(part) != std::string::npos) {
            return w;
        }
    }
    return nullptr;
}

void SDLWindowProxy::handleWindowEvent(uint32_t id, uint8_t window_event) {
    Registry& r = registry();
    switch (window_event) {
        case SDL_WINDOWEVENT_SHOWN: {
            // A repeated SHOWN for a window already mirrored is ignored, so viewDidLoad runs once
            // per showing.
            if (find_window(id)) {
                return;
            }
            auto window = std::make_shared<SDLProxyWindow>(id);
            auto controller = window->rootViewController();
            // The bounds are set and the window is listed before the view counts as loaded and the
            // extensions run, so they find it in windows() with its size.
            controller->setViewBoundsFromWindow();
            {
                std::lock_guard<std::mutex> lock(r.mutex);
                r.windows.push_back(window);
            }
            controller->markViewLoaded();
            for (auto& ext : extensions_now()) {
                if (ext.viewDidLoad) ext.viewDidLoad(controller);
            }
            for (auto& ext : extensions_now()) {
                if (ext.viewWillLayoutSubviews) ext.viewWillLayoutSubviews(controller);
            }
            return;
        }
        case SDL_WINDOWEVENT_SIZE_CHANGED:
        case SDL_WINDOWEVENT_RESIZED: {
            auto window = find_window(id);
            if (!window) {
                return;
            }
            auto controller = window->rootViewController();
            controller->setViewBoundsFromWindow();
            for (auto& ext : extensions_now()) {
                if (ext.viewWillLayoutSubviews) ext.viewWillLayoutSubviews(controller);
            }
            return;
        }
        case SDL_WINDOWEVENT_EXPOSED: {
            // The window's pictures were lost (no new frame may come for a
            // while from a screen that does not change).
            if (auto window = find_window(id)) {
                window->rootViewController()->redisplayLayers();
            }
            return;
        }
        case SDL_WINDOWEVENT_HIDDEN: {
            std::shared_ptr<SDLProxyWindow> window;
            {
                // The window leaves the list before viewWillDisappear runs, so windows() no longer
                // shows it. Its layers are dropped only after the extensions, which can still
                // reach them.
                std::lock_guard<std::mutex> lock(r.mutex);
                auto it = std::find_if(r.windows.begin(), r.windows.end(),
                                       [id](const auto& w) { return w->sdlWindowId() == id; });
                if (it == r.windows.end()) {
                    return;
                }
                window = *it;
                r.windows.erase(it);
            }
            auto controller = window->rootViewController();
            for (auto& ext : extensions_now()) {
                if (ext.viewWillDisappear) ext.viewWillDisappear(controller);
            }
            controller->dropDisplayLayers();
            return;
        }
        default:
            return;
    }
}

}  // namespace uikit
