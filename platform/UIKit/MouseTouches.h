#pragma once

// One mouse as one finger on a window of the view model: a press of the left
// button touches down, moving while it is held moves the touch, the release
// lifts it. Everything after the press (hit testing, controls, gesture
// recognisers, the responder chain) is the application's touch delivery, as
// for any finger. Main thread only.

#include <memory>

#include "UIKit/Geometry.h"

union SDL_Event;

namespace uikit {

class Window;

// The finger number of the live mouse: apart from the small numbers tests
// and the prompt use.
constexpr int kMouseFinger = 1000;

class MouseTouchTranslator {
  public:
    explicit MouseTouchTranslator(int finger = kMouseFinger) : finger_(finger) {}
    // A touch still down is cancelled.
    ~MouseTouchTranslator();
    MouseTouchTranslator(const MouseTouchTranslator&) = delete;
    MouseTouchTranslator& operator=(const MouseTouchTranslator&) = delete;

    // Touches down on `window` at `point` (window points); a touch still
    // down is cancelled first.
    void press(const std::shared_ptr<Window>& window, Point point);
    // Moves the touch; nothing while none is down.
    void move(Point point);
    // Lifts the touch at `point`; nothing while none is down.
    void release(Point point);
    // Cancels the touch that is down (its window went away, say).
    void cancel();
    bool isPressed() const { return down_; }

    // An SDL mouse event of the real window that shows `window`, drawn at
    // `scale` pixels per point with window point `origin` at its pixel
    // (0,0): left-button presses, motion and releases become the calls
    // above. False for every other event (other buttons, the wheel, ...).
    bool handleEvent(const SDL_Event& event, const std::shared_ptr<Window>& window, double scale,
                     Point origin = {});

  private:
    const int finger_;
    bool down_ = false;
};

// A pixel position of a window drawn at `scale` pixels per point, with window
// point `origin` at its pixel (0,0), in window points.
Point pointFromPixels(double x, double y, double scale, Point origin = {});

}  // namespace uikit
