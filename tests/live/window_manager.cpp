#include "window_manager.h"

#include "live_app.h"

// After the test headers: Xlib's macros clash with their names.
#include <X11/Xatom.h>
#include <X11/Xlib.h>

namespace {

// Whether a window manager announces itself on the root window (the
// EWMH check window).
bool managed() {
    Display* display = XOpenDisplay(nullptr);
    if (!display) {
        return false;
    }
    Atom check = XInternAtom(display, "_NET_SUPPORTING_WM_CHECK", False);
    Atom type = None;
    int format = 0;
    unsigned long items = 0, after = 0;
    unsigned char* data = nullptr;
    bool found = XGetWindowProperty(display, DefaultRootWindow(display), check, 0, 1, False, XA_WINDOW, &type,
                                    &format, &items, &after, &data) == Success &&
                 type == XA_WINDOW && items == 1;
    if (data) {
        XFree(data);
    }
    XCloseDisplay(display);
    return found;
}

}  // namespace

WindowManager::WindowManager(const std::string& logFile) {
    program_ = std::make_unique<BackgroundProgram>(std::vector<std::string>{"openbox", "--sm-disable"}, logFile);
    ok_ = waitUntil([this] { return managed() || !program_->running(); }, kLiveWait) && program_->running() &&
          managed();
}
