#pragma once

#include <functional>
#include <optional>

#include "UIKit/View.h"

namespace uikit {

// The constant width (or height) constraint of `view`, when it has one.
std::optional<double> constantSize(const View& view, LayoutAxis axis);

// The size `view` takes along `axis` when nothing stretches it: its
// constant size constraint, else its intrinsic size (for the height, at
// `width`), else 0.
double naturalSize(const View& view, LayoutAxis axis, double width);

// Sets the frames of `parent`'s subviews that are laid out by constraints
// (translatesAutoresizingMaskIntoConstraints off), except those `skip`
// names. Each subview's edges, centre and size come from its own active
// constraints against the parent, a sibling or any other view of the
// window; what they leave open comes from its intrinsic size, else stays as
// it was. Against a scroll view the edges are those of its content area, and
// a view tied to its top and bottom keeps its own height (the content decides
// the scrollable size).
void layoutConstrainedSubviews(View& parent, const std::function<bool(const View*)>& skip = nullptr);

}  // namespace uikit
