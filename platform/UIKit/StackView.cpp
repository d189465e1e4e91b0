/*
 * Lays out a stack's visible arranged subviews. arrange measures each view's cross size first,
 * then its natural size along the axis, lets the distribution share the length, and finally
 * offsets each view across the axis by the alignment. Sizing (intrinsicContentSize,
 * heightForWidth) and layoutSubviews share this arithmetic through naturalSize and constantSize.
 * Every setter marks the stack as needing layout.
 */
#include "UIKit/StackView.h"

#include <algorithm>
#include <cstdio>
#include <numeric>

#include "UIKit/LayoutResolver.h"

namespace uikit {

namespace {

// The axis perpendicular to `axis`.
LayoutAxis across(LayoutAxis axis) {
    return axis == LayoutAxis::Horizontal ? LayoutAxis::Vertical : LayoutAxis::Horizontal;
}

// Shares `delta` (positive: room to fill; negative: room to give back) among
// the views without a fixed size, lowest hugging priority first.
void stretch(std::vector<double>& sizes, const std::vector<View*>& views, LayoutAxis axis, double delta) {
    std::vector<size_t> order;
    for (size_t i = 0; i < views.size(); ++i) {
        if (!constantSize(*views[i], axis)) {
            order.push_back(i);
        }
    }
    if (order.empty()) {
        return;
    }
    std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) {
        return views[a]->contentHuggingPriority(axis) < views[b]->contentHuggingPriority(axis);
    });
    // All extra room goes to one view: the one with the lowest hugging priority. The stable sort
    // keeps arranged order among equal priorities.
    if (delta > 0) {
        sizes[order.front()] += delta;
        return;
    }
    // Shrinking takes from the lowest priority first, each view down to zero at most. Example:
    // flexible sizes 50 and 30 with priorities 250 and 750, delta -60: the first gives 50, the
    // second gives 10 and ends at 20.
    for (size_t i : order) {
        double take = std::min(sizes[i], -delta);
        sizes[i] -= take;
        delta += take;
        if (delta >= 0) {
            return;
        }
    }
}

// Takes `deficit` points from the views without a fixed size, each giving
// the same share of its size: too little room squeezes them alike.
void squeeze(std::vector<double>& sizes, const std::vector<View*>& views, LayoutAxis axis, double deficit) {
    double squeezable = 0;
    for (size_t i = 0; i < views.size(); ++i) {
        if (!constantSize(*views[i], axis)) {
            squeezable += sizes[i];
        }
    }
    if (squeezable <= 0) {
        return;
    }
    // Every flexible view keeps the same fraction. Example: sizes 100 and 50 with a deficit of 30
    // keep 120/150 = 0.8, giving 80 and 40. A deficit at or beyond their total shrinks them to
    // zero.
    double keep = std::max(0.0, squeezable - deficit) / squeezable;
    for (size_t i = 0; i < views.size(); ++i) {
        if (!constantSize(*views[i], axis)) {
            sizes[i] *= keep;
        }
    }
}

}  // namespace

// Goes through addArrangedSubview, so null entries are skipped and repeats are listed once.
StackView::StackView(std::vector<std::shared_ptr<View>> arrangedSubviews) {
    for (auto& view : arrangedSubviews) {
        addArrangedSubview(std::move(view));
    }
}

void StackView::addArrangedSubview(std::shared_ptr<View> view) {
    if (!view) {
        return;
    }
    // A view already arranged is not listed twice, but it is still added as a subview again below.
    if (!isArranged(view.get())) {
        arranged_.push_back(view);
    }
    // Arranged views are placed by the stack, never by their own mask.
    view->setTranslatesAutoresizingMaskIntoConstraints(false);
    addSubview(std::move(view));
}

// The view stays a subview; the stack only stops placing it.
void StackView::removeArrangedSubview(View* view) {
    arranged_.erase(std::remove_if(arranged_.begin(), arranged_.end(), [view](const auto& v) { return v.get() == view; }),
                    arranged_.end());
    setNeedsLayout();
}

bool StackView::isArranged(const View* view) const {
    return std::any_of(arranged_.begin(), arranged_.end(), [view](const auto& v) { return v.get() == view; });
}

void StackView::setAxis(LayoutAxis axis) {
    axis_ = axis;
    setNeedsLayout();
}

void StackView::setDistribution(StackViewDistribution distribution) {
    distribution_ = distribution;
    setNeedsLayout();
}

void StackView::setAlignment(StackViewAlignment alignment) {
    alignment_ = alignment;
    setNeedsLayout();
}

void StackView::setSpacing(double spacing) {
    spacing_ = spacing;
    setNeedsLayout();
}

std::vector<View*> StackView::visibleArranged() const {
    std::vector<View*> views;
    for (auto& v : arranged_) {
        // A view moved to another superview is skipped while it is still listed here.
        if (!v->isHidden() && v->superview() == this) {
            views.push_back(v.get());
        }
    }
    return views;
}

Size StackView::intrinsicContentSize() const {
    std::vector<View*> views = visibleArranged();
    double along = 0;
    double cross = 0;
    for (View* v : views) {
        // The width is taken unconstrained, then the height is measured at that width. Example: a
        // horizontal stack of 40×20 and 60×30 with spacing 8 is 108×30.
        Size s{naturalSize(*v, LayoutAxis::Horizontal, 0), 0};
        s.height = naturalSize(*v, LayoutAxis::Vertical, s.width);
        double a = axis_ == LayoutAxis::Horizontal ? s.width : s.height;
        double c = axis_ == LayoutAxis::Horizontal ? s.height : s.width;
        along += a;
        cross = std::max(cross, c);
    }
    if (views.size() > 1) {
        along += spacing_ * static_cast<double>(views.size() - 1);
    }
    return axis_ == LayoutAxis::Horizontal ? Size{along, cross} : Size{cross, along};
}

double StackView::heightForWidth(double width) const {
    if (axis_ == LayoutAxis::Vertical) {
        std::vector<View*> views = visibleArranged();
        double height = 0;
        for (View* v : views) {
            // A filled view without a constant width spans the whole width; any other view gets
            // its natural width, capped at `width`.
            double w = alignment_ == StackViewAlignment::Fill && !constantSize(*v, LayoutAxis::Horizontal)
                               ? width
                               : std::min(width, naturalSize(*v, LayoutAxis::Horizontal, 0));
            height += naturalSize(*v, LayoutAxis::Vertical, w);
        }
        if (views.size() > 1) {
            height += spacing_ * static_cast<double>(views.size() - 1);
        }
        return height;
    }
    // Horizontal: the tallest view at the width it gets.
    double height = 0;
    // Runs the real arrangement with zero height, so the widths match what layout gives; only the
    // frames' widths are used.
    for (auto& [view, frame] : arrange(Rect(0, 0, width, 0))) {
        height = std::max(height, naturalSize(*view, LayoutAxis::Vertical, frame.width()));
    }
    return height;
}

std::vector<std::pair<View*, Rect>> StackView::arrange(const Rect& bounds) const {
    std::vector<View*> views = visibleArranged();
    std::vector<std::pair<View*, Rect>> frames;
    if (views.empty()) {
        return frames;
    }
    const bool horizontal = axis_ == LayoutAxis::Horizontal;
    // length runs along the axis and breadth across it. A zero length skips the stretching and
    // squeezing below.
    const double length = horizontal ? bounds.width() : bounds.height();
    const double breadth = horizontal ? bounds.height() : bounds.width();
    const size_t n = views.size();
    const double gaps = spacing_ * static_cast<double>(n - 1);

    // Cross sizes first: a vertical stack's views need their width to know
    // their height.
    std::vector<double> cross(n);
    for (size_t i = 0; i < n; ++i) {
        std::optional<double> fixed = constantSize(*views[i], across(axis_));
        // A filled view takes the breadth, a constant cross size wins otherwise, and a vertical
        // stack's view takes its natural width capped at the breadth. A horizontal stack's view is
        // marked -1 until its width is known.
        if (alignment_ == StackViewAlignment::Fill && !fixed) {
            cross[i] = breadth;
        } else if (fixed) {
            cross[i] = *fixed;
        } else if (horizontal) {
            cross[i] = -1;  // needs the width: below
        } else {
            cross[i] = std::min(breadth, naturalSize(*views[i], LayoutAxis::Horizontal, 0));
        }
    }

    std::vector<double> sizes(n);
    for (size_t i = 0; i < n; ++i) {
        // In a vertical stack each height is measured at the width just chosen.
        sizes[i] = horizontal ? naturalSize(*views[i], LayoutAxis::Horizontal, 0)
                              : naturalSize(*views[i], LayoutAxis::Vertical, cross[i]);
    }
    const double content = std::accumulate(sizes.begin(), sizes.end(), 0.0);

    std::vector<double> positions(n);
    // Lays the views end to end from 0, `gap` apart, using the current sizes.
    auto packed = [&](double gap) {
        double at = 0;
        for (size_t i = 0; i < n; ++i) {
            positions[i] = at;
            at += sizes[i] + gap;
        }
    };
    switch (distribution_) {
        case StackViewDistribution::FillEqually:
            // Example: length 300, three views, spacing 10: each gets (300 - 20) / 3 ≈ 93.3. A
            // negative share becomes 0.
            std::fill(sizes.begin(), sizes.end(), std::max(0.0, (length - gaps) / static_cast<double>(n)));
            packed(spacing_);
            break;
        case StackViewDistribution::FillProportionally:
            // Natural sizes are scaled so that they and the gaps fill the length. An all-zero
            // content leaves them as they are.
            if (content > 0) {
                for (double& s : sizes) {
                    s = s * std::max(0.0, length - gaps) / content;
                }
            }
            packed(spacing_);
            break;
        case StackViewDistribution::EqualSpacing:
            // When the views and spacing overflow the length, the views are squeezed and packed at
            // the plain spacing. Otherwise the free room is split evenly between them, but never
            // below the spacing. Example: length 300, content 150 and four views give gaps of 50.
            if (length > 0 && content + gaps > length) {
                squeeze(sizes, views, axis_, content + gaps - length);
                packed(spacing_);
                break;
            }
            packed(n > 1 ? std::max(spacing_, (length - content) / static_cast<double>(n - 1)) : 0);
            break;
        case StackViewDistribution::EqualCentering: {
            if (n == 1) {
                positions[0] = (length - sizes[0]) / 2;
                break;
            }
            // Centers run evenly from the first view's half-width to the length minus the last
            // view's half-width. Example: length 300 and sizes 40, 60, 40 give centers 20, 150 and
            // 280, so positions 0, 120 and 260.
            double first = sizes[0] / 2;
            double step = (length - sizes[n - 1] / 2 - first) / static_cast<double>(n - 1);
            bool overlaps = false;
            for (size_t i = 0; i < n; ++i) {
                positions[i] = first + step * static_cast<double>(i) - sizes[i] / 2;
                if (i > 0 && positions[i] < positions[i - 1] + sizes[i - 1] + spacing_) {
                    overlaps = true;
                }
            }
            // Views closer than the spacing fall back to the equal-spacing layout.
            if (overlaps) {
                if (length > 0 && content + gaps > length) {
                    squeeze(sizes, views, axis_, content + gaps - length);
                    packed(spacing_);
                } else {
                    packed(n > 1 ? std::max(spacing_, (length - content) / static_cast<double>(n - 1)) : 0);
                }
            }
            break;
        }
        case StackViewDistribution::Fill:
        default:
            // Any mismatch is handed to stretch, with a positive delta to grow or a negative one
            // to shrink. Views already exactly the length stay as they are.
            if (length > 0 && content + gaps != length) {
                stretch(sizes, views, axis_, length - content - gaps);
            }
            packed(spacing_);
            break;
    }

    for (size_t i = 0; i < n; ++i) {
        double c = cross[i];
        // A zero breadth counts as unbounded here, so the height is not capped to 0.
        if (c < 0) {  // horizontal stack, height from the width now known
            c = std::min(breadth > 0 ? breadth : 1e9, naturalSize(*views[i], LayoutAxis::Vertical, sizes[i]));
        }
        double offset = 0;
        // Leading, FirstBaseline and Fill keep offset 0, and LastBaseline aligns like Trailing.
        if (alignment_ == StackViewAlignment::Center) {
            offset = (breadth - c) / 2;
        } else if (alignment_ == StackViewAlignment::Trailing || alignment_ == StackViewAlignment::LastBaseline) {
            offset = breadth - c;
        }
        Rect frame = horizontal ? Rect(positions[i], offset, sizes[i], c) : Rect(offset, positions[i], c, sizes[i]);
        frames.emplace_back(views[i], frame);
    }
    return frames;
}

void StackView::layoutSubviews() {
    for (auto& [view, frame] : arrange(Rect(0, 0, bounds().width(), bounds().height()))) {
        view->setFrame(frame);
    }
    // Subviews that are not arranged are then placed by their own constraints.
    layoutConstrainedSubviews(*this, [this](const View* v) { return isArranged(v); });
}

void StackView::describe(std::vector<std::string>& parts, UserInterfaceStyle style) const {
    static const char* kDistributions[] = {"fill", "fill-equally", "fill-proportionally", "equal-spacing",
                                           "equal-centering"};
    char text[96];
    snprintf(text, sizeof(text), "axis=%s spacing=%g distribution=%s",
             axis_ == LayoutAxis::Horizontal ? "horizontal" : "vertical", spacing_,
             kDistributions[static_cast<int>(distribution_) % 5]);
    parts.push_back(text);
    View::describe(parts, style);
}

}  // namespace uikit
