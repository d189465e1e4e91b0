#pragma once

// What a person sees on a virtual X server, and the real pointer on it: the
// screen's pixels, the top-level windows shown, and mouse input through
// xdotool (XTEST: real X events, as from a mouse).

#include <X11/Xlib.h>

#include <string>
#include <vector>

struct Rgb {
    int r = 0, g = 0, b = 0;
};

struct ScreenRect {
    int x = 0, y = 0, width = 0, height = 0;
    bool contains(int px, int py) const { return px >= x && px < x + width && py >= y && py < y + height; }
};

class Screenshot {
  public:
    int width = 0;
    int height = 0;
    std::vector<Rgb> pixels;  // rows top to bottom

    const Rgb& at(int x, int y) const { return pixels[static_cast<size_t>(y) * width + x]; }
};

// One connection to the X server of DISPLAY.
class X11Screen {
  public:
    X11Screen();
    ~X11Screen();
    X11Screen(const X11Screen&) = delete;
    X11Screen& operator=(const X11Screen&) = delete;

    bool ok() const { return display_ != nullptr; }

    // The whole screen as shown now.
    Screenshot capture();

    struct ShownWindow {
        Window id;
        ScreenRect rect;  // on the screen
    };
    // The top-level windows that are mapped and viewable, bottom to top.
    std::vector<ShownWindow> shownWindows();
    bool isShown(Window id);

  private:
    Display* display_ = nullptr;
};

// Runs xdotool with these words; true when it ended well.
bool xdotool(const std::vector<std::string>& words);
