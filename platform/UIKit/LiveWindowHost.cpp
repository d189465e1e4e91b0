/*
 * Shows one model window in one SDL window and draws it. create sizes the SDL window from the
 * model's bounds times scaleToFit and keeps it hidden until the first update. update lays the
 * model out, compares its drawing fingerprint with the one last drawn, and redraws the whole
 * window surface only when they differ or needs_display_ is set. redrawArea draws one pixel
 * rectangle through a surface that shares the window's pixels. resized turns pixels back into
 * points and resizes the model window, which the host holds only weakly.
 */
#include "UIKit/LiveWindowHost.h"

#include <SDL2/SDL.h>

#include <algorithm>
#include <cmath>

#include "Foundation/Log.h"
#include "UIKit/DrawingFingerprint.h"
#include "UIKit/Renderer.h"
#include "UIKit/Window.h"

namespace uikit {

namespace {

// The share of the screen a window may take at most.
constexpr double kScreenShare = 0.9;
// The scale is rounded down to a multiple of 1/kScaleSteps.
constexpr double kScaleSteps = 20;
// The smallest scale allowed, even when the window does not fit at it.
constexpr double kMinimumScale = 0.25;

}  // namespace

// Example: 400x1300 points in a usable area of 1920x1000 pixels: width allows 4.32 and height
// 900/1300, about 0.692; 0.692 times 20 floors to 13, so the scale is 0.65. The clamp never goes
// above 1, so windows are never enlarged. Any size that is zero or negative gives 1.
double scaleToFit(Size size, int usableWidth, int usableHeight) {
    if (size.width <= 0 || size.height <= 0 || usableWidth <= 0 || usableHeight <= 0) {
        return 1;
    }
    double fit = std::min(usableWidth * kScreenShare / size.width, usableHeight * kScreenShare / size.height);
    // In steps of 1/20: text is drawn at the same sizes in every window of
    // a screen size, and a scale is told from a window's size.
    return std::clamp(std::floor(fit * kScaleSteps) / kScaleSteps, kMinimumScale, 1.0);
}

std::unique_ptr<LiveWindowHost> LiveWindowHost::create(const std::shared_ptr<Window>& window,
                                                       const std::string& title, std::string* error) {
    Rect bounds = window->bounds();
    SDL_Rect usable{0, 0, 0, 0};
    // Falls back to the display's full bounds, display 0 only. If both calls fail, the rectangle
    // stays zero and scaleToFit returns 1.
    if (SDL_GetDisplayUsableBounds(0, &usable) != 0) {
        SDL_GetDisplayBounds(0, &usable);
    }
    double scale = scaleToFit(bounds.size, usable.w, usable.h);
    // The pixel size is rounded and kept at 1 or more.
    int width = std::max(1, static_cast<int>(std::lround(bounds.width() * scale)));
    int height = std::max(1, static_cast<int>(std::lround(bounds.height() * scale)));
    // Hidden at first: its events are known to be the live display's from
    // the first one on, once its id is registered.
    SDL_Window* sdl = SDL_CreateWindow(title.c_str(), SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED, width, height,
                                       SDL_WINDOW_HIDDEN | SDL_WINDOW_RESIZABLE);
    if (!sdl) {
        *error = std::string("SDL: ") + SDL_GetError();
        return nullptr;
    }
    return std::unique_ptr<LiveWindowHost>(new LiveWindowHost(window, sdl, scale));
}

LiveWindowHost::LiveWindowHost(std::weak_ptr<Window> window, SDL_Window* sdl, double scale)
    : window_(std::move(window)), sdl_(sdl), id_(SDL_GetWindowID(sdl)), scale_(scale) {}

LiveWindowHost::~LiveWindowHost() {
    SDL_DestroyWindow(sdl_);
}

Point LiveWindowHost::pointFromPixels(double x, double y) const {
    // Takes the centre of the pixel, with no origin: at scale 0.5, pixel 10 is point 21.
    return Point{(x + 0.5) / scale_, (y + 0.5) / scale_};
}

// Only the model frame's size changes; its origin is kept. Example: at scale 0.75, 600 pixels
// become 800 points. The 0.01 tolerance keeps rounding noise from resetting the frame and forcing
// a layout pass. Either way the whole window is drawn again, since the surface changed size.
void LiveWindowHost::resized(int width, int height) {
    std::shared_ptr<Window> window = window_.lock();
    if (!window || width <= 0 || height <= 0) {
        return;
    }
    Rect frame = window->frame();
    Rect wanted(frame.minX(), frame.minY(), width / scale_, height / scale_);
    if (std::abs(wanted.width() - frame.width()) > 0.01 || std::abs(wanted.height() - frame.height()) > 0.01) {
        window->setFrame(wanted);
        window->setNeedsLayoutPass();
    }
    needs_display_ = true;
}

std::string LiveWindowHost::fingerprint() const {
    std::shared_ptr<Window> window = window_.lock();
    return window ? drawingFingerprint(*window) : std::string();
}

// Layout runs before the fingerprint is taken, so the comparison sees the tree after layout. On
// any failure, drawn_ and needs_display_ stay as they were, so the next update tries again.
bool LiveWindowHost::update() {
    std::shared_ptr<Window> window = window_.lock();
    if (!window) {
        return false;
    }
    window->layoutIfNeeded();
    std::string now = fingerprint();
    if (!needs_display_ && now == drawn_) {
        return false;
    }
    if (!(SDL_GetWindowFlags(sdl_) & SDL_WINDOW_SHOWN)) {
        SDL_ShowWindow(sdl_);
    }
    // The surface is asked for on every drawing, because SDL replaces the window surface after a
    // resize.
    SDL_Surface* surface = SDL_GetWindowSurface(sdl_);
    if (!surface) {
        foundation::Log("Live window %u: no surface to draw in: %s", id_, SDL_GetError());
        return false;
    }
    RenderTarget target;
    target.surface = surface;
    target.scale = scale_;
    target.clear = RGBA{0, 0, 0, 1};
    std::string error;
    if (!renderViewTree(*window, target, &error)) {
        foundation::Log("Live window %u: cannot draw: %s", id_, error.c_str());
        return false;
    }
    SDL_UpdateWindowSurface(sdl_);
    drawn_ = std::move(now);
    needs_display_ = false;
    return true;
}

// Does nothing while a full drawing is due or the model window is gone. The area is widened to
// whole pixels (floor at the start, ceil at the end) and clipped to the surface. Example: at scale
// 0.75, points 10 to 30 become pixels 7 to 23.
void LiveWindowHost::redrawArea(const Rect& area) {
    std::shared_ptr<Window> window = window_.lock();
    SDL_Surface* surface = window && !needs_display_ ? SDL_GetWindowSurface(sdl_) : nullptr;
    if (!surface) {
        return;  // a whole drawing is due anyway
    }
    int x0 = std::max(0, static_cast<int>(std::floor(area.minX() * scale_)));
    int y0 = std::max(0, static_cast<int>(std::floor(area.minY() * scale_)));
    int x1 = std::min(surface->w, static_cast<int>(std::ceil(area.maxX() * scale_)));
    int y1 = std::min(surface->h, static_cast<int>(std::ceil(area.maxY() * scale_)));
    if (x1 <= x0 || y1 <= y0) {
        return;
    }
    if (SDL_MUSTLOCK(surface) && SDL_LockSurface(surface) != 0) {
        return;
    }
    // The same pixels, seen as a surface of just that area.
    int bytes = surface->format->BytesPerPixel;
    // Starts at pixel (x0, y0) with the window's own pitch, so the renderer writes straight into
    // the window's pixels. A surface made from existing pixels does not own them, so freeing it
    // leaves the window surface intact.
    SDL_Surface* part = SDL_CreateRGBSurfaceWithFormatFrom(
            static_cast<Uint8*>(surface->pixels) + static_cast<ptrdiff_t>(y0) * surface->pitch + x0 * bytes, x1 - x0,
            y1 - y0, surface->format->BitsPerPixel, surface->pitch, surface->format->format);
    bool drawn = false;
    if (part) {
        RenderTarget target;
        target.surface = part;
        target.scale = scale_;
        // Tells the renderer which window point lies at the partial surface's pixel (0,0).
        target.origin = Point{x0 / scale_, y0 / scale_};
        target.clear = RGBA{0, 0, 0, 1};
        std::string error;
        drawn = renderViewTree(*window, target, &error);
        if (!drawn) {
            foundation::Log("Live window %u: cannot draw: %s", id_, error.c_str());
        }
        SDL_FreeSurface(part);
    }
    if (SDL_MUSTLOCK(surface)) {
        SDL_UnlockSurface(surface);
    }
    if (drawn) {
        SDL_Rect rect{x0, y0, x1 - x0, y1 - y0};
        // Only that rectangle is sent to the screen.
        SDL_UpdateWindowSurfaceRects(sdl_, &rect, 1);
    }
}

}  // namespace uikit
