#include "x11_screen.h"

#include <X11/Xutil.h>

#include <chrono>

#include "vnc/programs.h"

namespace {

// Windows come and go while they are looked at: an error about one that has
// just gone must not end the test process (Xlib's default handler would).
int ignoreError(Display*, XErrorEvent*) {
    return 0;
}

}  // namespace

X11Screen::X11Screen() {
    XSetErrorHandler(ignoreError);
    display_ = XOpenDisplay(nullptr);
}

X11Screen::~X11Screen() {
    if (display_) {
        XCloseDisplay(display_);
    }
}

Screenshot X11Screen::capture() {
    Screenshot shot;
    Window root = DefaultRootWindow(display_);
    XWindowAttributes attributes;
    if (!XGetWindowAttributes(display_, root, &attributes)) {
        return shot;
    }
    XImage* image = XGetImage(display_, root, 0, 0, attributes.width, attributes.height, AllPlanes, ZPixmap);
    if (!image) {
        return shot;
    }
    shot.width = attributes.width;
    shot.height = attributes.height;
    shot.pixels.reserve(static_cast<size_t>(shot.width) * shot.height);
    for (int y = 0; y < shot.height; ++y) {
        for (int x = 0; x < shot.width; ++x) {
            unsigned long p = XGetPixel(image, x, y);
            shot.pixels.push_back({int(p >> 16 & 0xFF), int(p >> 8 & 0xFF), int(p & 0xFF)});
        }
    }
    XDestroyImage(image);
    return shot;
}

std::vector<X11Screen::ShownWindow> X11Screen::shownWindows() {
    std::vector<ShownWindow> shown;
    Window root = DefaultRootWindow(display_);
    Window parent;
    Window* children = nullptr;
    unsigned count = 0;
    if (!XQueryTree(display_, root, &root, &parent, &children, &count)) {
        return shown;
    }
    for (unsigned i = 0; i < count; ++i) {
        XWindowAttributes attributes;
        if (!XGetWindowAttributes(display_, children[i], &attributes) || attributes.map_state != IsViewable ||
            attributes.c_class != InputOutput) {
            continue;
        }
        int x = 0;
        int y = 0;
        Window child;
        XTranslateCoordinates(display_, children[i], root, 0, 0, &x, &y, &child);
        shown.push_back({children[i], {x, y, attributes.width, attributes.height}});
    }
    if (children) {
        XFree(children);
    }
    return shown;
}

bool X11Screen::isShown(Window id) {
    for (const ShownWindow& window : shownWindows()) {
        if (window.id == id) {
            return true;
        }
    }
    return false;
}

bool xdotool(const std::vector<std::string>& words) {
    std::vector<std::string> args = {"xdotool"};
    args.insert(args.end(), words.begin(), words.end());
    return runProgram(args, std::chrono::seconds(30)).status == 0;
}
