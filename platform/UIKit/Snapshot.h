#pragma once

#include <string>

namespace uikit {

class Window;

// Draws `window` (its views and what is presented over them), laid out, into
// a PNG file, `scale` pixels per point, over black; the renderer is the one
// of the live windows (UIKit/Renderer.h). Needs no display.
bool snapshotWindow(Window& window, const std::string& path, double scale, std::string* error);

}  // namespace uikit
