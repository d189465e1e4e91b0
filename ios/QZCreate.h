#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "UIKit/Color.h"
#include "UIKit/Delegate.h"
#include "UIKit/Font.h"
#include "UIKit/Image.h"
#include "UIKit/LayoutConstraint.h"
#include "UIKit/StackView.h"
#include "UIKit/View.h"

// The chaining view builder. A builder holds one view; each setting applies
// to that view and returns the same builder, so a view is created, styled,
// placed and wired in one expression, and the finished view is read from
// view():
//
//   auto field = QZCreate::create<VistleTextField>()
//                    .fontSize(16).border(borderColor, 2).cornerRadius(5)
//                    .size(0, 40).delegate(self).viewAs<VistleTextField>();
//
// A setting the view cannot take (text on a plain view, say) does nothing
// and still returns the builder. Constraint settings turn off the view's
// autoresizing-mask translation and activate what they make.
template <class Self>
class QZChain {
  public:
    using Action = std::function<void(uikit::View& sender)>;

    // The built view.
    const std::shared_ptr<uikit::View>& view() const { return sourceView_; }
    template <class T>
    std::shared_ptr<T> viewAs() const {
        return std::dynamic_pointer_cast<T>(sourceView_);
    }

    // Text: the view's text, else a button's normal-state title.
    Self& text(const std::string& text);
    // Text colour, else a button's title colour (and half of its alpha when
    // highlighted).
    Self& textColor(const uikit::Color& color);
    Self& textAlignment(uikit::TextAlignment alignment);
    Self& fontSize(double size);
    Self& boldFontSize(double size);
    // The view's font, else a button's title label's.
    Self& font(const uikit::Font& font);
    // Constant width and/or height; a size of 0 adds no constraint.
    Self& size(double width, double height);
    // This view's edge = the other view's same edge + constant (the other
    // view is required; without it nothing happens).
    Self& leading(const std::shared_ptr<uikit::View>& other, double constant);
    Self& trailing(const std::shared_ptr<uikit::View>& other, double constant);
    Self& top(const std::shared_ptr<uikit::View>& other, double constant);
    Self& bottom(const std::shared_ptr<uikit::View>& other, double constant);
    // Layer corner radius, masking to bounds.
    Self& cornerRadius(double radius);
    Self& backgroundColor(const uikit::Color& color);
    // Layer border: the colour (a dynamic one follows the view's interface
    // style when drawn) and the width.
    Self& border(const uikit::Color& color, double width);
    Self& editable(bool editable);
    // A control's touch-up-inside action; any other view gets a tap
    // recogniser and takes touches. The sender is the tapped view.
    Self& click(Action action);
    Self& click(std::function<void()> action);
    Self& contentInset(double top, double left, double bottom, double right);
    Self& secureTextEntry(bool secure);
    template <class Other>
    Self& addSubview(const QZChain<Other>& other) {
        return addSubviewView(other.view());
    }
    Self& addToView(const std::shared_ptr<uikit::View>& parent);
    // Width (height) = anchor + constant, or = constant without an anchor.
    Self& widthAnchor(const std::optional<uikit::LayoutAnchor>& anchor, double constant);
    Self& heightAnchor(const std::optional<uikit::LayoutAnchor>& anchor, double constant);
    Self& leftAnchor(const uikit::LayoutAnchor& anchor, double constant);
    Self& rightAnchor(const uikit::LayoutAnchor& anchor, double constant);
    Self& topAnchor(const uikit::LayoutAnchor& anchor, double constant);
    Self& bottomAnchor(const uikit::LayoutAnchor& anchor, double constant);
    Self& centerXAnchor(const uikit::LayoutAnchor& anchor, double constant);
    Self& centerYAnchor(const uikit::LayoutAnchor& anchor, double constant);
    // Free configuration of the view.
    Self& customView(const std::function<void(uikit::View& view)>& block);
    // Calls block(builder, args...).
    template <class Block, class... Args>
    Self& customAction(Block&& block, Args&&... args) {
        std::forward<Block>(block)(self(), std::forward<Args>(args)...);
        return self();
    }
    // The view's delegate, when it has one of that kind.
    Self& delegate(const std::shared_ptr<uikit::Delegate>& delegate);

  protected:
    explicit QZChain(std::shared_ptr<uikit::View> view) : sourceView_(std::move(view)) {}
    Self& self() { return static_cast<Self&>(*this); }
    Self& addSubviewView(const std::shared_ptr<uikit::View>& child);
    Self& constrain(uikit::LayoutAttribute attribute, const std::optional<uikit::LayoutAnchor>& anchor,
                    double constant);

    std::shared_ptr<uikit::View> sourceView_;
};

class QZCreate;

// The builder of a stack view, with the stack's own settings.
class QZStackViewCreate : public QZChain<QZStackViewCreate> {
  public:
    // A stack whose arranged subviews are the builders' views, in order.
    static QZStackViewCreate UIStackView(const std::vector<QZCreate>& builders);

    QZStackViewCreate& axis(uikit::LayoutAxis axis);
    QZStackViewCreate& distribution(uikit::StackViewDistribution distribution);
    QZStackViewCreate& spacing(double spacing);

  private:
    explicit QZStackViewCreate(std::shared_ptr<uikit::StackView> stack);
};

class QZCreate : public QZChain<QZCreate> {
  public:
    // Any builder, as a plain one (for stacks and subviews).
    template <class Other>
    QZCreate(const QZChain<Other>& other) : QZChain<QZCreate>(other.view()) {}  // NOLINT: converts on purpose

    // A new view of class T with a zero frame.
    template <class T>
    static QZCreate create() {
        return QZCreate(std::make_shared<T>());
    }
    static QZCreate UILabel();
    // A button of the custom type.
    static QZCreate UIButton();
    static QZCreate UIView();
    static QZCreate UITextView();
    static QZStackViewCreate UIStackView(const std::vector<QZCreate>& builders) {
        return QZStackViewCreate::UIStackView(builders);
    }
    static QZCreate UIImageView(std::shared_ptr<uikit::Image> image);
    // A builder around an existing view.
    static QZCreate withView(std::shared_ptr<uikit::View> view);

  private:
    explicit QZCreate(std::shared_ptr<uikit::View> view) : QZChain<QZCreate>(std::move(view)) {}
};

// A click action that calls `method` on `target` while it lives, holding
// it weakly (screens must not keep themselves alive through their views).
template <class T>
std::function<void()> QZAction(const std::shared_ptr<T>& target, void (T::*method)()) {
    std::weak_ptr<T> weak = target;
    return [weak, method] {
        if (auto strong = weak.lock()) {
            ((*strong).*method)();
        }
    };
}

template <class T>
std::function<void(uikit::View&)> QZAction(const std::shared_ptr<T>& target, void (T::*method)(uikit::View&)) {
    std::weak_ptr<T> weak = target;
    return [weak, method](uikit::View& sender) {
        if (auto strong = weak.lock()) {
            ((*strong).*method)(sender);
        }
    };
}
