#pragma once

#include <memory>
#include <vector>

#include "UIKit/Geometry.h"

namespace uikit {

class GestureRecognizer;
class View;
class Window;

enum class TouchPhase : int { Began = 0, Moved = 1, Stationary = 2, Ended = 3, Cancelled = 4 };

// One finger on the screen, from touch-down to lift-off. The view it first
// hit keeps receiving it wherever it moves.
class Touch {
  public:
    int identifier = 0;
    TouchPhase phase = TouchPhase::Began;
    double timestamp = 0;  // the main run loop's clock
    int tapCount = 1;
    Point locationInWindow;
    Point previousLocationInWindow;
    std::shared_ptr<Window> window;
    std::shared_ptr<View> view;  // the hit view; null when nothing was hit
    // The recognisers that see this touch (the hit view's and its
    // ancestors'), nearest first.
    std::vector<std::shared_ptr<GestureRecognizer>> gestureRecognizers;
    // Cleared when a recogniser took the touch over: the view has been sent
    // touchesCancelled and sees no more of it.
    bool deliveredToView = true;

    Point locationInView(const View* view) const;
};

using TouchSet = std::vector<std::shared_ptr<Touch>>;

// One delivery of touch changes: every touch that is down.
struct Event {
    TouchSet allTouches;
    double timestamp = 0;

    // The touches whose view is `view`.
    TouchSet touchesForView(const View* view) const;
};

}  // namespace uikit
