/*
 * Renders a window offscreen into an RGBA SDL surface of its bounds times the scale, then writes
 * that surface as a PNG. Layout runs first so the frames are current, and the surface is freed
 * once it exists.
 */
#include "UIKit/Snapshot.h"

#include <SDL2/SDL.h>

#include <cmath>

#include "UIKit/PngWriter.h"
#include "UIKit/Renderer.h"
#include "UIKit/Window.h"

namespace uikit {

bool snapshotWindow(Window& window, const std::string& path, double scale, std::string* error) {
    window.layoutIfNeeded();
    Rect bounds = window.bounds();
    int width = static_cast<int>(std::lround(bounds.width() * scale));
    int height = static_cast<int>(std::lround(bounds.height() * scale));
    // The scale must lie in (0, 8]. For example, 390 by 844 at scale 2 gives 780 by 1688 pixels.
    // `error` must not be null.
    if (width <= 0 || height <= 0 || scale <= 0 || scale > 8) {
        *error = "nothing to draw at that size";
        return false;
    }
    SDL_Surface* surface = SDL_CreateRGBSurfaceWithFormat(0, width, height, 32, SDL_PIXELFORMAT_RGBA32);
    if (!surface) {
        *error = std::string("SDL: ") + SDL_GetError();
        return false;
    }
    RenderTarget target;
    target.surface = surface;
    target.scale = scale;
    target.clear = RGBA{0, 0, 0, 1};
    bool ok = renderViewTree(window, target, error) &&
              writePng(path, static_cast<const uint8_t*>(surface->pixels), width, height, surface->pitch, error);
    SDL_FreeSurface(surface);
    return ok;
}

}  // namespace uikit
