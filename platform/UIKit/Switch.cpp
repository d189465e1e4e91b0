/*
 * Keeps the switch's on state. A tap flips it and sends ValueChanged, then TouchUpInside, while
 * setOn changes it silently.
 */
#include "UIKit/Switch.h"

namespace uikit {

void Switch::setOn(bool on, bool animated) {
    (void)animated;
    on_ = on;
}

double Switch::contentHuggingPriority(LayoutAxis axis) const {
    (void)axis;
    // The same priority on both axes resists stretching by fill distributions.
    return 750;
}

void Switch::touchUpInside() {
    on_ = !on_;
    sendActions(ControlEvent::ValueChanged);
    sendActions(ControlEvent::TouchUpInside);
}

void Switch::describe(std::vector<std::string>& parts, UserInterfaceStyle style) const {
    parts.push_back(on_ ? "on" : "off");
    if (!isEnabled()) {
        parts.push_back("disabled");
    }
    View::describe(parts, style);
}

}  // namespace uikit
