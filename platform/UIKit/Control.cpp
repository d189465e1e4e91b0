/*
 * Control tracks one touch sequence through a flag: it starts only on an enabled control, follows
 * the first touch while moving, and ends either with a lift or a cancel. While tracking, highlight
 * follows whether that touch lies within 70 points of the bounds. A lift inside, on a control
 * still enabled, calls touchUpInside, and a cancel sends TouchCancel. Actions are kept in the
 * order added and run by event.
 */
#include "UIKit/Control.h"

namespace uikit {

namespace {

// How far outside its bounds a touch may wander and still count as inside.
constexpr double kTrackingSlop = 70;

}  // namespace

void Control::addAction(ControlEvent event, Action action) {
    if (action) {
        actions_.emplace_back(event, std::move(action));
    }
}

bool Control::hasActions(ControlEvent event) const {
    for (const auto& [e, action] : actions_) {
        if (e == event) {
            return true;
        }
    }
    return false;
}

void Control::sendActions(ControlEvent event) {
    // An action may add actions or drop the control: run a copy, keep it alive.
    std::shared_ptr<View> keep = sharedView();
    // The copy means actions added during this pass run only from the next send on.
    auto actions = actions_;
    for (auto& [e, action] : actions) {
        if (e == event) {
            action(*this);
        }
    }
}

// Only the first touch counts; an empty set is treated as outside.
bool Control::insideTracking(const TouchSet& touches) const {
    if (touches.empty()) {
        return false;
    }
    Point p = touches.front()->locationInView(this);
    Rect area = bounds();
    // Example: for 100x44 bounds, the accepted area runs from -70 to 170 in x and -70 to 114 in y,
    // so a touch at (150, 50) still counts as inside.
    Rect slop(area.minX() - kTrackingSlop, area.minY() - kTrackingSlop, area.width() + 2 * kTrackingSlop,
              area.height() + 2 * kTrackingSlop);
    return slop.contains(p);
}

void Control::touchesBegan(const TouchSet& touches, const Event& event) {
    (void)touches;
    (void)event;
    // A touch that starts on a disabled control never sets tracking_, so its later moves and lift
    // are ignored too.
    if (!enabled_) {
        return;
    }
    tracking_ = true;
    setHighlighted(true);
    sendActions(ControlEvent::TouchDown);
}

void Control::touchesMoved(const TouchSet& touches, const Event& event) {
    (void)event;
    if (tracking_) {
        setHighlighted(insideTracking(touches));
    }
}

void Control::touchesEnded(const TouchSet& touches, const Event& event) {
    (void)event;
    if (!tracking_) {
        return;
    }
    tracking_ = false;
    setHighlighted(false);
    // enabled_ is checked again here, so a control disabled mid-press clears its highlight without
    // firing.
    if (enabled_ && insideTracking(touches)) {
        touchUpInside();
    }
}

void Control::touchesCancelled(const TouchSet& touches, const Event& event) {
    (void)touches;
    (void)event;
    if (tracking_) {
        tracking_ = false;
        setHighlighted(false);
        sendActions(ControlEvent::TouchCancel);
    }
}

}  // namespace uikit
