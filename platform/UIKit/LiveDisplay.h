#pragma once

// The view model on a real display: while live, every visible window of the
// model (but those drawn into someone else's window, see
// Window::setExternallyHosted) has a real SDL window (LiveWindowHost.h),
// drawn by the renderer of snapshots after a pass of the main run loop that
// changed its tree, and fed by the real mouse (MouseTouches.h) and keyboard
// and wheel (LiveInput.h). A shown activity indicator (ProgressHUD.h) turns
// a few steps a second, each step drawing just its area again. SDL's events of those windows are taken out of
// SDL's queue as they arrive and handled on the main run loop, so they are
// handled the same whoever waits for SDL's events: the app's idle loop here,
// or a mirroring run's event loop, which never sees them. Without a display
// nothing of this starts and the model stays headless. Main thread, but for
// wake().

#include <cstdint>
#include <functional>
#include <string>

namespace uikit {

class Window;

class LiveDisplay {
  public:
    // Whether SDL can show real windows here: not with the offscreen or dummy
    // video driver (SDL_VIDEODRIVER), and only with a display server named
    // (DISPLAY, WAYLAND_DISPLAY).
    static bool displayAvailable();

    // Starts SDL's video and shows the model's windows from now on; false
    // (with `error`) without a display or when SDL cannot start: the model
    // stays headless. Starting twice is harmless.
    static bool start(std::string* error);
    static bool isLive();

    // The app's idle wait while live: one pass of the main run loop, then a
    // wait for SDL's events or for work of the run loop (a posted task, the
    // next timer) of at most `seconds`. Blocks; costs nothing while idle.
    static void runMainLoopOnce(double seconds);

    // Ends a wait of runMainLoopOnce at once. Any thread; for the run loop's
    // external wake handler.
    static void wake();

    // What closing one of the real windows does; Application::terminate
    // unless set.
    static void setCloseHandler(std::function<void()> handler);

    // The SDL window id of `window`'s real window; 0 when it has none.
    static uint32_t sdlWindowIdOf(const Window* window);
};

}  // namespace uikit
