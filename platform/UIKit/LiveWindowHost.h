#pragma once

// One real window on the display for one window of the view model: an SDL
// window of the model window's size in points times a scale that fits it on
// the screen, drawn by the renderer of snapshots into the window's surface
// whenever the model's tree looks different from the last drawing (or the
// display lost the pixels). Resizing the real window resizes the model
// window; its layout follows. Main thread only.

#include <cstdint>
#include <memory>
#include <string>

#include "UIKit/Geometry.h"

struct SDL_Window;

namespace uikit {

class Window;

class LiveWindowHost {
  public:
    // Null (with `error`) when SDL cannot make the window.
    static std::unique_ptr<LiveWindowHost> create(const std::shared_ptr<Window>& window, const std::string& title,
                                                  std::string* error);
    ~LiveWindowHost();
    LiveWindowHost(const LiveWindowHost&) = delete;
    LiveWindowHost& operator=(const LiveWindowHost&) = delete;

    uint32_t sdlWindowId() const { return id_; }
    std::shared_ptr<Window> window() const { return window_.lock(); }
    double scale() const { return scale_; }
    // A window position in pixels, in the model window's points.
    Point pointFromPixels(double x, double y) const;

    // The real window's size changed to `width` x `height` pixels.
    void resized(int width, int height);
    // The display lost the pixels (exposed): draw again on the next update.
    void setNeedsDisplay() { needs_display_ = true; }
    // Lays the model window out and draws it when it changed; true when it drew.
    bool update();
    // Draws the window again in `area` (window points) only, as the tree is
    // now, and shows just that part.
    void redrawArea(const Rect& area);

  private:
    LiveWindowHost(std::weak_ptr<Window> window, SDL_Window* sdl, double scale);
    std::string fingerprint() const;

    std::weak_ptr<Window> window_;
    SDL_Window* sdl_;
    uint32_t id_;
    double scale_;
    bool needs_display_ = true;
    std::string drawn_;  // the fingerprint of the tree last drawn
};

// Pixels per point that fit `size` (points) into the screen's usable area
// with a margin: at most 1, in steps of 1/20.
double scaleToFit(Size size, int usableWidth, int usableHeight);

}  // namespace uikit
