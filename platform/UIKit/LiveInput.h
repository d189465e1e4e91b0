#pragma once

// The real keyboard and wheel for the view model (the mouse's buttons are
// MouseTouches.h's): typing, editing keys and the clipboard go to the first
// responder, the wheel to the scroll view under the pointer. Main thread.

#include "UIKit/Geometry.h"

struct SDL_KeyboardEvent;

namespace uikit {

class Window;

// Points the content moves per notch of the wheel.
constexpr double kWheelStep = 40;

// A key going down in a real window that shows `window`. With an alert on
// top, Return and Enter take its return-key action and Escape its escape-key
// action (see AlertController). Otherwise Backspace deletes, Return and
// Enter are the return key, Tab moves to the next text input of the window
// (Shift+Tab: the one before), and the first responder's text takes the
// editing keys: Delete, the arrows Left and Right, Home and End (with Shift
// they extend the selection), Ctrl+A selects all, Ctrl+X, Ctrl+C and Ctrl+V
// cut, copy and paste the selection with the clipboard. False when the key
// means nothing here (letters arrive as text input).
bool handleKeyDown(const SDL_KeyboardEvent& key, Window& window);

// Typed text (UTF-8) for the first responder; false when there is none.
bool handleTextInput(const char* text);

// Scrolls the innermost shown scroll view under `point` (window points) by
// `dy` points (positive: towards the end), within its content. False when
// none is there or it is at that end already.
bool scrollAt(Window& window, Point point, double dy);

}  // namespace uikit
