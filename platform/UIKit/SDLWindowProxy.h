#pragma once

// Stand-ins for the window and view controller that SDL creates on a phone:
// while an SDL window is shown, a proxy window (class "SDL_uikitwindow") with
// a root controller (class "SDL_uikitviewcontroller") mirrors it. The app
// extends the controller through extensions (viewDidLoad, layout, hide) and
// puts display layers on its view; touches on the view become SDL finger
// events for that window. What the views over the display layers show is
// one overlay picture, drawn over every layer's pictures.

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "AVFoundation/DisplayLayer.h"
#include "UIKit/Touch.h"

namespace uikit {

struct ProxyRect {
    double x = 0, y = 0, width = 0, height = 0;
};

struct TouchPoint {
    int64_t id;  // stable for one finger from Began to Ended
    double x, y;  // in view points
};

class SDLProxyViewController {
  public:
    static constexpr const char* kClassName = "SDL_uikitviewcontroller";

    explicit SDLProxyViewController(uint32_t sdl_window_id);
    std::string className() const { return kClassName; }
    uint32_t sdlWindowId() const { return window_id_; }
    bool isViewLoaded() const;
    ProxyRect viewBounds() const;
    bool viewBackgroundBlack() const;
    void setViewBackgroundBlack(bool black);

    // Sublayers of the view's layer that are display layers.
    std::vector<std::shared_ptr<av::DisplayLayer>> displayLayers() const;
    void addDisplayLayer(std::shared_ptr<av::DisplayLayer> layer);

    // The picture of the views over the display layers (null: none): shown
    // at once over every display layer of the view, and over the layers
    // added later. Main thread.
    void setOverlay(av::OverlayImageRef overlay);
    av::OverlayImageRef overlay() const;

    // Touches on the view: pushed to SDL as finger events with coordinates
    // normalised to the view's bounds (clamped to 0..1).
    void touches(TouchPhase phase, const std::vector<TouchPoint>& points) const;

  private:
    friend class SDLWindowProxy;
    void setViewBounds(ProxyRect bounds);
    void setViewBoundsFromWindow();
    void markViewLoaded();
    void dropDisplayLayers();
    void redisplayLayers();

    const uint32_t window_id_;
    mutable std::mutex mutex_;
    bool view_loaded_ = false;
    bool background_black_ = false;
    ProxyRect bounds_;
    std::vector<std::shared_ptr<av::DisplayLayer>> layers_;
    av::OverlayImageRef overlay_;
};

class SDLProxyWindow {
  public:
    static constexpr const char* kClassName = "SDL_uikitwindow";
    explicit SDLProxyWindow(uint32_t sdl_window_id)
        : root_(std::make_shared<SDLProxyViewController>(sdl_window_id)) {}
    std::string className() const { return kClassName; }
    uint32_t sdlWindowId() const { return root_->sdlWindowId(); }
    std::shared_ptr<SDLProxyViewController> rootViewController() const { return root_; }

  private:
    std::shared_ptr<SDLProxyViewController> root_;
};

// What the app adds to the controller. Each runs on the thread that handles
// the SDL window event (the main thread), after the proxy's own work.
struct SDLViewControllerExtension {
    std::function<void(const std::shared_ptr<SDLProxyViewController>&)> viewDidLoad;
    std::function<void(const std::shared_ptr<SDLProxyViewController>&)> viewWillLayoutSubviews;
    // The window is being hidden: the run is about to destroy its renderer.
    std::function<void(const std::shared_ptr<SDLProxyViewController>&)> viewWillDisappear;
};

class SDLWindowProxy {
  public:
    // Watches SDL's window events (SDL's events subsystem must be
    // initialised; SDL_Quit removes the watch). Installing twice is harmless.
    static void install();
    static void uninstall();

    // Appends an extension; returns its number for removeExtension.
    static int addExtension(SDLViewControllerExtension extension);
    static void removeExtension(int number);

    // The proxy windows now, in the order they appeared.
    static std::vector<std::shared_ptr<SDLProxyWindow>> windows();
    // The first window whose class name contains `part` ("SDL_"), or null.
    static std::shared_ptr<SDLProxyWindow> firstWindowWithClassName(const std::string& part);

    // The handling of one window event, as the watch does it.
    static void handleWindowEvent(uint32_t sdl_window_id, uint8_t window_event);
};

}  // namespace uikit
