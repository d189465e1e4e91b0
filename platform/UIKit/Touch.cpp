/*
 * Maps a touch's window position into a view's coordinates, and picks out of an event the touches
 * whose hit view is a given view.
 */
#include "UIKit/Touch.h"

#include "UIKit/View.h"

namespace uikit {

Point Touch::locationInView(const View* view) const {
    return view ? view->convertPointFrom(locationInWindow, nullptr) : locationInWindow;
}

TouchSet Event::touchesForView(const View* view) const {
    TouchSet touches;
    for (const auto& t : allTouches) {
        if (t->view.get() == view) {
            touches.push_back(t);
        }
    }
    return touches;
}

}  // namespace uikit
