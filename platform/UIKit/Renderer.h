#pragma once

// The one renderer of the view model: snapshots (PNG files), the live
// windows on a display and the overlay drawn over a mirrored screen all draw
// through it, with SDL's software renderer and SDL_ttf with the DejaVu fonts
// of the system (fonts-dejavu-core), and for characters they lack another
// installed font that has them (UIKit/TextPainter.h). Colours are resolved
// against the interface style of the view they are drawn in. Needs no
// display. Main thread only.

#include <optional>
#include <string>

#include "UIKit/Color.h"
#include "UIKit/Geometry.h"

struct SDL_Surface;

namespace uikit {

class View;

// Where one drawing goes.
struct RenderTarget {
    SDL_Surface* surface = nullptr;  // any 32-bit surface the software renderer takes (RGBA32 for alpha)
    double scale = 1;                // pixels per point
    Point origin;                    // the window point drawn at the surface's top-left pixel
    std::optional<RGBA> clear;       // fills the surface first when set
};

// Draws `view` and its subviews (a window: with what is presented over it)
// as they sit in their window, without running layout. Colours come out
// blended over what the surface held.
bool renderViewTree(View& view, const RenderTarget& target, std::string* error);

// The subtree of `view` (its window laid out first) in a new RGBA32 surface
// with straight (not premultiplied) alpha, over full transparency: the
// view's top-left corner at pixel (0,0), `scale` pixels per point. The
// caller frees it with SDL_FreeSurface; null with `error` set on failure.
SDL_Surface* renderViewToSurface(View& view, double scale, std::string* error);

}  // namespace uikit
