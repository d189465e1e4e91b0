#pragma once

#include <memory>

namespace uikit {

class View;

enum class LayoutAttribute : int {
    Left = 1,
    Right = 2,
    Top = 3,
    Bottom = 4,
    Leading = 5,
    Trailing = 6,
    Width = 7,
    Height = 8,
    CenterX = 9,
    CenterY = 10,
};

enum class LayoutAxis : int { Horizontal = 0, Vertical = 1 };

LayoutAxis axisOf(LayoutAttribute attribute);
const char* attributeName(LayoutAttribute attribute);

class LayoutConstraint;

// One edge, centre or dimension of a view, for making constraints.
class LayoutAnchor {
  public:
    LayoutAnchor(std::weak_ptr<View> view, LayoutAttribute attribute) : view_(std::move(view)), attribute_(attribute) {}

    std::shared_ptr<View> view() const { return view_.lock(); }
    LayoutAttribute attribute() const { return attribute_; }

    // this = other + constant (not yet active).
    std::shared_ptr<LayoutConstraint> constraintEqualTo(const LayoutAnchor& other, double constant = 0) const;
    // this = constant; for width and height.
    std::shared_ptr<LayoutConstraint> constraintEqualToConstant(double constant) const;

  private:
    std::weak_ptr<View> view_;
    LayoutAttribute attribute_;
};

// "first = second + constant", or "first = constant" without a second item.
// Constraints are data: an active one is kept by its first view and read by
// the layout of that view's superview (see View::layoutSubviews), which
// resolves exactly the shapes the screens make: edges, centres and sizes
// tied to the superview, to siblings or to constants, plus intrinsic sizes.
class LayoutConstraint : public std::enable_shared_from_this<LayoutConstraint> {
  public:
    LayoutConstraint(const LayoutAnchor& first, std::weak_ptr<View> secondView, LayoutAttribute secondAttribute,
                     double constant);

    std::shared_ptr<View> firstItem() const { return first_.lock(); }
    LayoutAttribute firstAttribute() const { return first_attribute_; }
    std::shared_ptr<View> secondItem() const { return second_.lock(); }
    bool hasSecondItem() const { return has_second_; }
    LayoutAttribute secondAttribute() const { return second_attribute_; }
    double constant() const { return constant_; }
    void setConstant(double constant);

    bool isActive() const { return active_; }
    void setActive(bool active);

  private:
    std::weak_ptr<View> first_;
    LayoutAttribute first_attribute_;
    std::weak_ptr<View> second_;
    bool has_second_;
    LayoutAttribute second_attribute_;
    double constant_;
    bool active_ = false;
};

}  // namespace uikit
