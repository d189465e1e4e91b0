#include "XDisplayLoss.h"

#include <unistd.h>

#include <X11/Xlib.h>

#include "Foundation/Log.h"

namespace {

// The status the app ends with when its display is gone.
constexpr int kDisplayLostStatus = 1;

int onXDisplayLost(Display*) {
    foundation::Log("-> The X display went away; the app ends");
    _exit(kDisplayLostStatus);
}

}  // namespace

void endAppWhenXDisplayIsLost() {
    // Process-wide in Xlib, and shared with SDL's own use of the library,
    // which sets no handler of its own.
    XSetIOErrorHandler(&onXDisplayLost);
}
