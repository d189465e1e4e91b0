/*
 * Turns each constrained subview's active constraints into a frame, one axis at a time. collect
 * reads a child's constraints into start, end, centre and size values in the parent's coordinates,
 * and anchorValue places the referenced view. solve then picks a size and an origin from those
 * values, the intrinsic size and the old frame. naturalSize and constantSize give the size a view
 * would take on its own. View::layoutSubviews runs this resolver over the view's own subviews.
 */
#include "UIKit/LayoutResolver.h"

#include "UIKit/ScrollView.h"

namespace uikit {

namespace {

// The value of `attribute` of `other` in `parent`'s coordinates.
std::optional<double> anchorValue(View& parent, const View& other, LayoutAttribute attribute) {
    Rect r;
    // The parent is measured with origin 0, so a child pinned to its left with constant 8 gets x =
    // 8 wherever the parent sits. A sibling uses its frame, and another view of the same window is
    // converted into the parent's coordinates. A view outside the window gives no value.
    if (&other == &parent) {
        r = Rect(0, 0, parent.bounds().width(), parent.bounds().height());
    } else if (other.superview() == &parent) {
        r = other.frame();
    } else if (parent.window() && other.window() == parent.window()) {
        r = other.convertRect(other.bounds(), &parent);
    } else {
        return std::nullopt;
    }
    switch (attribute) {
        case LayoutAttribute::Left:
        case LayoutAttribute::Leading:
            return r.minX();
        case LayoutAttribute::Right:
        case LayoutAttribute::Trailing:
            return r.maxX();
        case LayoutAttribute::Top:
            return r.minY();
        case LayoutAttribute::Bottom:
            return r.maxY();
        case LayoutAttribute::Width:
            return r.width();
        case LayoutAttribute::Height:
            return r.height();
        case LayoutAttribute::CenterX:
            return r.midX();
        case LayoutAttribute::CenterY:
            return r.midY();
    }
    return std::nullopt;
}

// What the constraints of one view say about one axis.
struct AxisValues {
    std::optional<double> start;   // left/leading or top
    std::optional<double> end;     // right/trailing or bottom
    std::optional<double> center;
    std::optional<double> size;
};

void collect(View& parent, const View& view, AxisValues* horizontal, AxisValues* vertical) {
    for (const auto& constraint : view.constraints()) {
        if (!constraint->isActive()) {
            continue;
        }
        std::optional<double> value;
        if (!constraint->hasSecondItem()) {
            value = constraint->constant();
        } else {
            std::shared_ptr<View> other = constraint->secondItem();
            // A constraint against the view itself, or against a view that is gone or cannot be
            // placed, is skipped and leaves that slot open.
            if (!other || other.get() == &view) {
                continue;
            }
            std::optional<double> base = anchorValue(parent, *other, constraint->secondAttribute());
            if (!base) {
                continue;
            }
            value = *base + constraint->constant();
        }
        LayoutAttribute attribute = constraint->firstAttribute();
        // Each slot holds one value, so when several active constraints set it, the last one in
        // constraints() wins.
        AxisValues* axis = axisOf(attribute) == LayoutAxis::Horizontal ? horizontal : vertical;
        switch (attribute) {
            case LayoutAttribute::Left:
            case LayoutAttribute::Leading:
            case LayoutAttribute::Top:
                axis->start = value;
                break;
            case LayoutAttribute::Right:
            case LayoutAttribute::Trailing:
            case LayoutAttribute::Bottom:
                axis->end = value;
                break;
            case LayoutAttribute::CenterX:
            case LayoutAttribute::CenterY:
                axis->center = value;
                break;
            case LayoutAttribute::Width:
            case LayoutAttribute::Height:
                // A size tied to nothing but a constant is only meaningful
                // from a constant constraint or another view's size.
                if (!constraint->hasSecondItem() || axisOf(constraint->secondAttribute()) == axisOf(attribute)) {
                    axis->size = value;
                }
                break;
        }
    }
}

// Solves one axis: the size first, then the position.
void solve(const AxisValues& values, double intrinsic, bool keepIntrinsic, double currentOrigin,
           double currentSize, double* origin, double* size) {
    // For example, start 10 and end 110 with no size and intrinsic -1 give size 100 and origin 10.
    // With keepIntrinsic and intrinsic 40, the size is 40 and the origin is still 10.
    if (values.size) {
        *size = *values.size;
    } else if (values.start && values.end && !(keepIntrinsic && intrinsic >= 0)) {
        *size = *values.end - *values.start;
    } else if (intrinsic >= 0) {
        *size = intrinsic;
    } else {
        *size = currentSize;
    }
    // A negative result, such as an end placed before the start, is clamped to 0.
    if (*size < 0) {
        *size = 0;
    }
    // Start takes precedence over end, and end over centre, so an over-constrained axis keeps its
    // start edge.
    if (values.start) {
        *origin = *values.start;
    } else if (values.end) {
        *origin = *values.end - *size;
    } else if (values.center) {
        *origin = *values.center - *size / 2;
    } else {
        *origin = currentOrigin;
    }
}

}  // namespace

std::optional<double> constantSize(const View& view, LayoutAxis axis) {
    std::optional<double> size;
    LayoutAttribute wanted = axis == LayoutAxis::Horizontal ? LayoutAttribute::Width : LayoutAttribute::Height;
    for (const auto& constraint : view.constraints()) {
        // Constraints tied to another view are not counted here, and the last matching constant
        // wins.
        if (constraint->isActive() && !constraint->hasSecondItem() && constraint->firstAttribute() == wanted) {
            size = constraint->constant();
        }
    }
    return size;
}

double naturalSize(const View& view, LayoutAxis axis, double width) {
    if (std::optional<double> fixed = constantSize(view, axis)) {
        return *fixed;
    }
    double size = axis == LayoutAxis::Horizontal ? view.intrinsicContentSize().width : view.heightForWidth(width);
    // A negative intrinsic size is read as having none and becomes 0.
    return size >= 0 ? size : 0;
}

void layoutConstrainedSubviews(View& parent, const std::function<bool(const View*)>& skip) {
    bool in_scroll_view = dynamic_cast<ScrollView*>(&parent) != nullptr;
    // The subviews are copied first, so the loop does not depend on the parent's list staying
    // unchanged while frames are set.
    for (const auto& child : std::vector<std::shared_ptr<View>>(parent.subviews())) {
        if (child->translatesAutoresizingMaskIntoConstraints() || (skip && skip(child.get()))) {
            continue;
        }
        AxisValues horizontal;
        AxisValues vertical;
        collect(parent, *child, &horizontal, &vertical);
        Rect current = child->frame();
        Rect frame;
        // The width is solved first because the height is asked of heightForWidth at that solved
        // width.
        solve(horizontal, child->intrinsicContentSize().width, false, current.minX(), current.width(),
              &frame.origin.x, &frame.size.width);
        // Inside a scroll view, keepIntrinsic lets a view pinned at top and bottom keep its own
        // height rather than the distance between the two edges.
        solve(vertical, child->heightForWidth(frame.width()), in_scroll_view, current.minY(), current.height(),
              &frame.origin.y, &frame.size.height);
        child->setFrame(frame);
    }
}

void View::layoutSubviews() {
    layoutConstrainedSubviews(*this);
}

}  // namespace uikit
