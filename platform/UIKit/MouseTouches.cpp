/*
 * Turns the left mouse button into one touch with a fixed finger number by calling Application's
 * touch methods. down_ records whether touchDown was sent, so each touch ends in exactly one
 * touchUp or touchCancel, the destructor included.
 */
#include "UIKit/MouseTouches.h"

#include <SDL2/SDL.h>

#include "UIKit/Application.h"
#include "UIKit/Window.h"

namespace uikit {

MouseTouchTranslator::~MouseTouchTranslator() {
    cancel();
}

void MouseTouchTranslator::press(const std::shared_ptr<Window>& window, Point point) {
    // A press that comes while a touch is still down, say after a missed release, ends the old
    // touch first.
    cancel();
    if (!window) {
        return;
    }
    down_ = true;
    Application::shared().touchDown(finger_, point, window.get());
}

void MouseTouchTranslator::move(Point point) {
    if (down_) {
        Application::shared().touchMove(finger_, point);
    }
}

void MouseTouchTranslator::release(Point point) {
    if (!down_) {
        return;
    }
    down_ = false;
    Application::shared().touchUp(finger_, point);
}

void MouseTouchTranslator::cancel() {
    if (!down_) {
        return;
    }
    down_ = false;
    Application::shared().touchCancel(finger_);
}

bool MouseTouchTranslator::handleEvent(const SDL_Event& event, const std::shared_ptr<Window>& window, double scale,
                                       Point origin) {
    switch (event.type) {
        case SDL_MOUSEBUTTONDOWN:
            if (event.button.button != SDL_BUTTON_LEFT) {
                return false;
            }
            press(window, pointFromPixels(event.button.x, event.button.y, scale, origin));
            return true;
        case SDL_MOUSEBUTTONUP:
            if (event.button.button != SDL_BUTTON_LEFT) {
                return false;
            }
            release(pointFromPixels(event.button.x, event.button.y, scale, origin));
            return true;
        case SDL_MOUSEMOTION:
            // Motion with no button held is not used up.
            if (!down_) {
                return false;
            }
            move(pointFromPixels(event.motion.x, event.motion.y, scale, origin));
            return true;
        default:
            return false;
    }
}

// Example: scale 0.5, origin (100, 0) and pixel (9, 0) give (100 + 9.5 / 0.5, 0.5 / 0.5) = (119,
// 1). A scale of zero or less returns the origin rather than dividing by it.
Point pointFromPixels(double x, double y, double scale, Point origin) {
    if (scale <= 0) {
        return origin;
    }
    // The centre of the pixel.
    return Point{origin.x + (x + 0.5) / scale, origin.y + (y + 0.5) / scale};
}

}  // namespace uikit
