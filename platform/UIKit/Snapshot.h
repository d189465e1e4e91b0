#pragma once

#include <string>

namespace uikit {

class Window;

// Draws `window` (its views and what is presented over them) into a PNG
// file, `scale` pixels per point, with SDL's software renderer and SDL_ttf
// with the DejaVu fonts of the system (fonts-dejavu-core). Needs no display.
bool snapshotWindow(Window& window, const std::string& path, double scale, std::string* error);

}  // namespace uikit
