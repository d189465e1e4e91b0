/*
 * Maps layout attributes to axes and names, builds constraints from anchors, and activates a
 * constraint by registering it with its first view. An anchor pair on different axes produces a
 * constraint with no first item. setActive refuses to activate such a constraint, so a mismatch is
 * logged once and then has no effect. Changing the constant asks the first view to lay out again.
 */
#include "UIKit/LayoutConstraint.h"

#include "Foundation/Log.h"
#include "UIKit/View.h"

namespace uikit {

// Any attribute other than top, bottom, height and centerY counts as horizontal, and that includes
// leading and trailing.
LayoutAxis axisOf(LayoutAttribute attribute) {
    switch (attribute) {
        case LayoutAttribute::Top:
        case LayoutAttribute::Bottom:
        case LayoutAttribute::Height:
        case LayoutAttribute::CenterY:
            return LayoutAxis::Vertical;
        default:
            return LayoutAxis::Horizontal;
    }
}

const char* attributeName(LayoutAttribute attribute) {
    switch (attribute) {
        case LayoutAttribute::Left:
            return "left";
        case LayoutAttribute::Right:
            return "right";
        case LayoutAttribute::Top:
            return "top";
        case LayoutAttribute::Bottom:
            return "bottom";
        case LayoutAttribute::Leading:
            return "leading";
        case LayoutAttribute::Trailing:
            return "trailing";
        case LayoutAttribute::Width:
            return "width";
        case LayoutAttribute::Height:
            return "height";
        case LayoutAttribute::CenterX:
            return "centerX";
        case LayoutAttribute::CenterY:
            return "centerY";
    }
    return "?";
}

std::shared_ptr<LayoutConstraint> LayoutAnchor::constraintEqualTo(const LayoutAnchor& other, double constant) const {
    if (axisOf(attribute_) != axisOf(other.attribute_)) {
        foundation::Log("Layout: a %s anchor cannot equal a %s anchor; constraint ignored", attributeName(attribute_),
                        attributeName(other.attribute_));
        // Without a first item it never becomes active.
        return std::make_shared<LayoutConstraint>(LayoutAnchor(std::weak_ptr<View>(), attribute_),
                                                  std::weak_ptr<View>(), attribute_, constant);
    }
    return std::make_shared<LayoutConstraint>(*this, other.view_, other.attribute_, constant);
}

std::shared_ptr<LayoutConstraint> LayoutAnchor::constraintEqualToConstant(double constant) const {
    // An empty weak_ptr makes has_second_ false, so the resolver takes the constant as the value
    // itself, for example width = 44.
    return std::make_shared<LayoutConstraint>(*this, std::weak_ptr<View>(), attribute_, constant);
}

LayoutConstraint::LayoutConstraint(const LayoutAnchor& first, std::weak_ptr<View> secondView,
                                   LayoutAttribute secondAttribute, double constant)
    : first_(first.view()),
      first_attribute_(first.attribute()),
      second_(secondView),
      has_second_(!secondView.expired()),
      second_attribute_(secondAttribute),
      constant_(constant) {}

void LayoutConstraint::setConstant(double constant) {
    constant_ = constant;
    // The new constant is stored either way; only a first view that is still alive is asked to lay
    // out again.
    if (auto view = firstItem()) {
        view->setNeedsLayout();
    }
}

void LayoutConstraint::setActive(bool active) {
    // Repeating the same value does nothing, so an active constraint is added to its view only
    // once.
    if (active == active_) {
        return;
    }
    std::shared_ptr<View> view = firstItem();
    // If the first view is gone, active_ keeps its old value and the call has no effect.
    if (!view) {
        return;
    }
    active_ = active;
    if (active) {
        view->addConstraint(shared_from_this());
    } else {
        view->removeConstraint(this);
    }
}

}  // namespace uikit
