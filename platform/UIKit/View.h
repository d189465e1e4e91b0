#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "UIKit/Color.h"
#include "UIKit/Geometry.h"
#include "UIKit/Layer.h"
#include "UIKit/LayoutConstraint.h"
#include "UIKit/Responder.h"

namespace uikit {

class GestureRecognizer;
class ViewController;
class Window;

// "No intrinsic size" along an axis.
constexpr double kNoIntrinsicMetric = -1;

// A rectangle of the screen and the root of a subtree. A view owns its
// subviews; its superview and its view controller are back references that
// never keep anything alive. Create views with std::make_shared (anchors,
// gesture recognisers and touches refer to them weakly). Main thread only.
class View : public Responder {
  public:
    View() = default;
    explicit View(const Rect& frame) : frame_(frame) {}
    ~View() override;

    std::shared_ptr<View> sharedView() { return std::static_pointer_cast<View>(shared_from_this()); }

    // ---- tree
    void addSubview(std::shared_ptr<View> view);
    void insertSubview(std::shared_ptr<View> view, size_t index);
    void removeFromSuperview();
    const std::vector<std::shared_ptr<View>>& subviews() const { return subviews_; }
    View* superview() const { return superview_; }
    virtual Window* window() const;
    bool isDescendantOf(const View* view) const;
    // This view or the first descendant (depth first) with the tag.
    View* viewWithTag(long tag);

    // ---- geometry
    Rect frame() const { return frame_; }
    virtual void setFrame(const Rect& frame);
    // Origin: the scroll offset (0,0 except in scroll views); size: the frame's.
    Rect bounds() const { return Rect(bounds_origin_, frame_.size); }
    void setBoundsOrigin(Point origin);
    Point center() const { return frame_.center(); }
    Point convertPoint(Point point, const View* to) const;
    Point convertPointFrom(Point point, const View* from) const;
    Rect convertRect(const Rect& rect, const View* to) const;

    // ---- appearance
    const std::optional<Color>& backgroundColor() const { return background_color_; }
    virtual void setBackgroundColor(std::optional<Color> color) { background_color_ = std::move(color); }
    double alpha() const { return alpha_; }
    void setAlpha(double alpha) { alpha_ = alpha; }
    bool isHidden() const { return hidden_; }
    void setHidden(bool hidden);
    long tag() const { return tag_; }
    void setTag(long tag) { tag_ = tag; }
    Layer& layer() { return *layer_; }
    const Layer& layer() const { return *layer_; }
    bool clipsToBounds() const { return layer_->masksToBounds(); }
    void setClipsToBounds(bool clips) { layer_->setMasksToBounds(clips); }
    UserInterfaceStyle overrideUserInterfaceStyle() const { return override_style_; }
    virtual void setOverrideUserInterfaceStyle(UserInterfaceStyle style) { override_style_ = style; }
    // Light or dark: the nearest override on the way up (view, then its
    // window), else the system's.
    UserInterfaceStyle effectiveStyle() const;
    // A name for tests and the terminal driver (the option key of a bound
    // widget, say).
    const std::string& accessibilityIdentifier() const { return accessibility_identifier_; }
    void setAccessibilityIdentifier(const std::string& identifier) { accessibility_identifier_ = identifier; }

    // ---- interaction
    bool isUserInteractionEnabled() const { return user_interaction_enabled_; }
    void setUserInteractionEnabled(bool enabled) { user_interaction_enabled_ = enabled; }
    // The deepest view under `point` (own coordinates) that takes touches:
    // not hidden, interaction on, alpha of at least 0.01, point inside.
    virtual View* hitTest(Point point);
    virtual bool pointInside(Point point) const;
    void addGestureRecognizer(std::shared_ptr<GestureRecognizer> recognizer);
    void removeGestureRecognizer(GestureRecognizer* recognizer);
    const std::vector<std::shared_ptr<GestureRecognizer>>& gestureRecognizers() const { return recognizers_; }
    // Resigns the first responder when it is this view or inside it; with
    // `force` it resigns even when it would rather not. True when no text
    // input inside is left editing.
    bool endEditing(bool force);

    // ---- layout
    bool translatesAutoresizingMaskIntoConstraints() const { return translates_mask_; }
    void setTranslatesAutoresizingMaskIntoConstraints(bool translates);
    LayoutAnchor leftAnchor() { return anchor(LayoutAttribute::Left); }
    LayoutAnchor rightAnchor() { return anchor(LayoutAttribute::Right); }
    LayoutAnchor topAnchor() { return anchor(LayoutAttribute::Top); }
    LayoutAnchor bottomAnchor() { return anchor(LayoutAttribute::Bottom); }
    LayoutAnchor leadingAnchor() { return anchor(LayoutAttribute::Leading); }
    LayoutAnchor trailingAnchor() { return anchor(LayoutAttribute::Trailing); }
    LayoutAnchor widthAnchor() { return anchor(LayoutAttribute::Width); }
    LayoutAnchor heightAnchor() { return anchor(LayoutAttribute::Height); }
    LayoutAnchor centerXAnchor() { return anchor(LayoutAttribute::CenterX); }
    LayoutAnchor centerYAnchor() { return anchor(LayoutAttribute::CenterY); }
    LayoutAnchor anchor(LayoutAttribute attribute);
    // Active constraints whose first item is this view.
    const std::vector<std::shared_ptr<LayoutConstraint>>& constraints() const { return constraints_; }

    // The size the content wants; kNoIntrinsicMetric on an axis without one.
    virtual Size intrinsicContentSize() const { return {kNoIntrinsicMetric, kNoIntrinsicMetric}; }
    // The height at a given width (wrapping text); the intrinsic height by default.
    virtual double heightForWidth(double width) const;
    // How much the view resists growing beyond its intrinsic size (the
    // platform's content-hugging priorities; stack views stretch the lowest).
    virtual double contentHuggingPriority(LayoutAxis axis) const;
    // Places the subviews that are laid out by constraints. Overrides call it.
    virtual void layoutSubviews();
    // Asks for a layout pass of the window on the next turn of the run loop.
    void setNeedsLayout();
    // Runs the window's pending layout pass now.
    void layoutIfNeeded();
    // Tells the layout that the intrinsic size changed.
    void invalidateIntrinsicContentSize() { setNeedsLayout(); }

    // ---- controller
    // The view controller whose root view this is.
    ViewController* viewController() const;
    void setViewController(std::weak_ptr<ViewController> controller);

    // ---- animation
    // Runs `animations` now (the values they set are the model's at once)
    // and `completion` with true on the main run loop once `delay` and
    // `duration` have passed on its clock.
    static void animate(double duration, double delay, const std::function<void()>& animations,
                        std::function<void(bool finished)> completion = nullptr);

    // ---- responder
    Responder* nextResponder() const override;

    // Attributes for the text dump ("text=\"Connect\"", "on"...), resolved
    // for `style`. Subclasses add theirs after the base's.
    virtual void describe(std::vector<std::string>& parts, UserInterfaceStyle style) const;

  protected:
    // Lets a subclass react when it joins or leaves a window.
    virtual void didMoveToWindow() {}

  private:
    friend class LayoutConstraint;
    void addConstraint(std::shared_ptr<LayoutConstraint> constraint);
    void removeConstraint(const LayoutConstraint* constraint);
    void notifyMovedToWindow();

    Rect frame_;
    Point bounds_origin_;
    std::optional<Color> background_color_;
    double alpha_ = 1;
    bool hidden_ = false;
    long tag_ = 0;
    std::shared_ptr<Layer> layer_ = std::make_shared<Layer>();
    UserInterfaceStyle override_style_ = UserInterfaceStyle::Unspecified;
    std::string accessibility_identifier_;
    bool user_interaction_enabled_ = true;
    bool translates_mask_ = true;
    std::vector<std::shared_ptr<View>> subviews_;
    View* superview_ = nullptr;
    std::weak_ptr<ViewController> view_controller_;
    std::vector<std::shared_ptr<GestureRecognizer>> recognizers_;
    std::vector<std::shared_ptr<LayoutConstraint>> constraints_;
};

// The text dump's form of a colour: "#rrggbbaa" resolved for `style`.
std::string describeColor(const Color& color, UserInterfaceStyle style);
// A quoted text for the dump, with line breaks as "\n".
std::string quoted(const std::string& text);

}  // namespace uikit
