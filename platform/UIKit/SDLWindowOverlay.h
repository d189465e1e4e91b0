#pragma once

// The views a phone shows over SDL's view during a mirroring run (the menu
// bar, its guide, the flash of a tapped item) live in a window of the view
// model laid over the SDL window. Here that window is drawn, with its
// transparency, over the mirrored pictures of the SDL window, and it gets the
// mouse as touches where the phone's views would get the finger: a press
// that lands on one of its views is the overlay's until it is released; a
// press on nothing but the bare display (the window's root view) stays the
// SDL window's, as today. Main thread only.

#include <cstdint>
#include <memory>

union SDL_Event;

namespace uikit {

class Window;

class SDLWindowOverlay {
  public:
    // Lays `window` over the SDL window with that id (replacing any other)
    // and draws it there.
    static void attach(uint32_t sdl_window_id, std::shared_ptr<Window> window);
    // Takes the overlay off; a press it held is cancelled.
    static void detach(uint32_t sdl_window_id);
    static bool isAttached(uint32_t sdl_window_id);

    // The mouse of the SDL windows: true when the event was the overlay's
    // (it must then not reach the window's own handling).
    static bool takeEvent(const SDL_Event& event);

    // Draws again the overlays whose views changed since they were drawn.
    static void refresh();
};

}  // namespace uikit
