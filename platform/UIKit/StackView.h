#pragma once

#include <memory>
#include <vector>

#include "UIKit/View.h"

namespace uikit {

enum class StackViewDistribution : int {
    Fill = 0,
    FillEqually = 1,
    FillProportionally = 2,
    EqualSpacing = 3,
    EqualCentering = 4,
};

enum class StackViewAlignment : int {
    Fill = 0,
    Leading = 1,
    FirstBaseline = 2,
    Center = 3,
    Trailing = 4,
    LastBaseline = 5,
};

// Lines up its arranged subviews along an axis (hidden ones take no room).
// Along the axis each view gets its constant size constraint, else its
// intrinsic size; the distribution shares out what is left. Across the
// axis, "fill" gives every view the stack's size.
class StackView : public View {
  public:
    StackView() = default;
    explicit StackView(std::vector<std::shared_ptr<View>> arrangedSubviews);

    const std::vector<std::shared_ptr<View>>& arrangedSubviews() const { return arranged_; }
    void addArrangedSubview(std::shared_ptr<View> view);
    void removeArrangedSubview(View* view);
    bool isArranged(const View* view) const;

    LayoutAxis axis() const { return axis_; }
    void setAxis(LayoutAxis axis);
    StackViewDistribution distribution() const { return distribution_; }
    void setDistribution(StackViewDistribution distribution);
    StackViewAlignment alignment() const { return alignment_; }
    void setAlignment(StackViewAlignment alignment);
    double spacing() const { return spacing_; }
    void setSpacing(double spacing);

    Size intrinsicContentSize() const override;
    double heightForWidth(double width) const override;
    void layoutSubviews() override;
    void describe(std::vector<std::string>& parts, UserInterfaceStyle style) const override;

    // The frames (in the stack's coordinates) its arranged views get in
    // `bounds`, in order, hidden ones left out.
    std::vector<std::pair<View*, Rect>> arrange(const Rect& bounds) const;

  private:
    std::vector<View*> visibleArranged() const;

    std::vector<std::shared_ptr<View>> arranged_;
    LayoutAxis axis_ = LayoutAxis::Horizontal;
    StackViewDistribution distribution_ = StackViewDistribution::Fill;
    StackViewAlignment alignment_ = StackViewAlignment::Fill;
    double spacing_ = 0;
};

}  // namespace uikit
