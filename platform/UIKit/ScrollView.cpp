/*
 * Scrolling for a clipping view whose bounds origin is its content offset: scrollRectToVisible
 * picks a minimal offset per axis, bounded by the content size plus insets, and passes it to
 * setContentOffset, which moves the bounds and tells the delegate.
 */
#include "UIKit/ScrollView.h"

#include <algorithm>
#include <cstdio>

namespace uikit {

namespace {

// The offset along one axis that shows [low, high) in a window of `extent`,
// moving as little as possible, kept within the scrollable range.
double scrolledTo(double current, double extent, double low, double high, double min_offset, double max_offset) {
    double offset = current;
    if (low < current) {
        offset = low;
    } else if (high > current + extent) {
        // The far edge is past the window, so it is aligned to the window's far edge. A rect wider
        // than the window shows its start instead. Example: current 0, extent 100, rect [150, 220)
        // gives min(150, 120) = 120.
        offset = std::min(low, high - extent);
    }
    // The max keeps the clamp range valid when the content is smaller than the window; the offset
    // is then min_offset.
    return std::clamp(offset, min_offset, std::max(min_offset, max_offset));
}

}  // namespace

ScrollView::ScrollView() {
    setClipsToBounds(true);
}

void ScrollView::setContentOffset(Point offset, bool animated) {
    (void)animated;
    // An unchanged offset sends no scroll callback.
    if (offset == contentOffset()) {
        return;
    }
    setBoundsOrigin(offset);
    if (auto d = delegate()) {
        d->scrollViewDidScroll(*this);
    }
}

void ScrollView::scrollRectToVisible(const Rect& rect, bool animated) {
    Rect visible = bounds();
    const EdgeInsets& in = content_inset_;
    Point offset{
        scrolledTo(visible.minX(), visible.width(), rect.minX(), rect.maxX(), -in.left,
                   content_size_.width + in.right - visible.width()),
        scrolledTo(visible.minY(), visible.height(), rect.minY(), rect.maxY(), -in.top,
                   content_size_.height + in.bottom - visible.height()),
    };
    setContentOffset(offset, animated);
}

void ScrollView::setDelegateObject(const std::shared_ptr<Delegate>& delegate) {
    // A delegate that is not a ScrollViewDelegate leaves none set. It is held weakly.
    delegate_ = std::dynamic_pointer_cast<ScrollViewDelegate>(delegate);
}

void ScrollView::describe(std::vector<std::string>& parts, UserInterfaceStyle style) const {
    char text[128];
    snprintf(text, sizeof(text), "offset=%s content=%s", toString(contentOffset()).c_str(),
             toString(content_size_).c_str());
    parts.push_back(text);
    View::describe(parts, style);
}

}  // namespace uikit
