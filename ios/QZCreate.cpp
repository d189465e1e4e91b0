/*
 * Implements the chaining builder's settings, each acting on the single held view and returning
 * the builder. Most text and style settings probe the view with dynamic_cast for a matching
 * capability interface and fall back to a button's title, leaving any other view unchanged. Every
 * layout setting ends in constrain, which activates one equality constraint. The template is
 * instantiated explicitly for the two builder kinds, so its member definitions stay in this file.
 * The stack builder and the factories wrap newly made views, and withView substitutes a detached
 * view for a null one.
 */
#include "QZCreate.h"

#include "Foundation/Log.h"
#include "UIKit/Button.h"
#include "UIKit/Capabilities.h"
#include "UIKit/Control.h"
#include "UIKit/GestureRecognizer.h"
#include "UIKit/ImageView.h"
#include "UIKit/Label.h"
#include "UIKit/TextView.h"

using uikit::Color;
using uikit::LayoutAnchor;
using uikit::LayoutAttribute;
using uikit::View;

template <class Self>
Self& QZChain<Self>::text(const std::string& text) {
    // The capability check comes before the button check, so a view offering both gets setText
    // rather than a title.
    if (auto* settable = dynamic_cast<uikit::TextSettable*>(sourceView_.get())) {
        settable->setText(text);
    } else if (auto* button = dynamic_cast<uikit::Button*>(sourceView_.get())) {
        button->setTitle(text, uikit::ControlState::Normal);
    }
    return self();
}

template <class Self>
Self& QZChain<Self>::textColor(const Color& color) {
    if (auto* settable = dynamic_cast<uikit::TextColorSettable*>(sourceView_.get())) {
        settable->setTextColor(color);
    } else if (auto* button = dynamic_cast<uikit::Button*>(sourceView_.get())) {
        button->setTitleColor(color, uikit::ControlState::Normal);
        // The highlighted title gets alpha 0.5 whatever the colour's own alpha, so opaque white
        // becomes white at 0.5 when pressed.
        button->setTitleColor(color.withAlphaComponent(0.5), uikit::ControlState::Highlighted);
    }
    return self();
}

template <class Self>
Self& QZChain<Self>::textAlignment(uikit::TextAlignment alignment) {
    if (auto* settable = dynamic_cast<uikit::TextAlignmentSettable*>(sourceView_.get())) {
        settable->setTextAlignment(alignment);
    }
    return self();
}

template <class Self>
Self& QZChain<Self>::fontSize(double size) {
    // fontSize and boldFontSize only choose the system font and leave to font where it is applied.
    return font(uikit::Font::systemFont(size));
}

template <class Self>
Self& QZChain<Self>::boldFontSize(double size) {
    return font(uikit::Font::boldSystemFont(size));
}

template <class Self>
Self& QZChain<Self>::font(const uikit::Font& font) {
    if (auto* settable = dynamic_cast<uikit::FontSettable*>(sourceView_.get())) {
        settable->setFont(font);
    } else if (auto* button = dynamic_cast<uikit::Button*>(sourceView_.get())) {
        button->titleLabel()->setFont(font);
        // Invalidated so layout remeasures the button with the new title font.
        button->invalidateIntrinsicContentSize();
    }
    return self();
}

template <class Self>
Self& QZChain<Self>::constrain(LayoutAttribute attribute, const std::optional<LayoutAnchor>& anchor, double constant) {
    // Turned off before the constraint is made, since the autoresizing mask's own constraints
    // would conflict with it.
    sourceView_->setTranslatesAutoresizingMaskIntoConstraints(false);
    LayoutAnchor mine = sourceView_->anchor(attribute);
    // With an anchor this makes mine = anchor + constant; without one it fixes the attribute at
    // the constant, so Width with 40 gives a width of 40.
    auto constraint = anchor ? mine.constraintEqualTo(*anchor, constant) : mine.constraintEqualToConstant(constant);
    // Activated at once and not kept, so the builder can't later change or remove it.
    constraint->setActive(true);
    return self();
}

template <class Self>
Self& QZChain<Self>::size(double width, double height) {
    sourceView_->setTranslatesAutoresizingMaskIntoConstraints(false);
    // Zero or negative values add nothing, so size(0, 5) fixes only the height, at 5.
    if (width > 0) {
        constrain(LayoutAttribute::Width, std::nullopt, width);
    }
    if (height > 0) {
        constrain(LayoutAttribute::Height, std::nullopt, height);
    }
    return self();
}

namespace {

// Guards the edge settings against a null other view, logging the edge name instead of
// dereferencing it.
bool haveOther(const std::shared_ptr<View>& other, const char* edge) {
    if (!other) {
        foundation::Log("QZCreate: %s needs another view; nothing constrained", edge);
        return false;
    }
    return true;
}

}  // namespace

template <class Self>
Self& QZChain<Self>::leading(const std::shared_ptr<View>& other, double constant) {
    // Matches the same edge on both views, so leading(parent, 15) puts this view's leading edge 15
    // points past the parent's.
    return haveOther(other, "leading") ? constrain(LayoutAttribute::Leading, other->leadingAnchor(), constant) : self();
}

template <class Self>
Self& QZChain<Self>::trailing(const std::shared_ptr<View>& other, double constant) {
    return haveOther(other, "trailing") ? constrain(LayoutAttribute::Trailing, other->trailingAnchor(), constant)
                                        : self();
}

template <class Self>
Self& QZChain<Self>::top(const std::shared_ptr<View>& other, double constant) {
    return haveOther(other, "top") ? constrain(LayoutAttribute::Top, other->topAnchor(), constant) : self();
}

template <class Self>
Self& QZChain<Self>::bottom(const std::shared_ptr<View>& other, double constant) {
    return haveOther(other, "bottom") ? constrain(LayoutAttribute::Bottom, other->bottomAnchor(), constant) : self();
}

template <class Self>
Self& QZChain<Self>::cornerRadius(double radius) {
    sourceView_->layer().setCornerRadius(radius);
    // Masking clips the view's content and subviews to the rounded corners.
    sourceView_->layer().setMasksToBounds(true);
    return self();
}

template <class Self>
Self& QZChain<Self>::backgroundColor(const Color& color) {
    sourceView_->setBackgroundColor(color);
    return self();
}

template <class Self>
Self& QZChain<Self>::border(const Color& color, double width) {
    sourceView_->layer().setBorderColor(color);
    sourceView_->layer().setBorderWidth(width);
    return self();
}

template <class Self>
Self& QZChain<Self>::editable(bool editable) {
    if (auto* settable = dynamic_cast<uikit::EditableSettable*>(sourceView_.get())) {
        settable->setEditable(editable);
    }
    return self();
}

template <class Self>
Self& QZChain<Self>::click(Action action) {
    // An empty action attaches neither a handler nor a recogniser.
    if (!action) {
        return self();
    }
    if (auto* control = dynamic_cast<uikit::Control*>(sourceView_.get())) {
        // Controls fire on touch-up-inside with themselves as sender; the action is copied into
        // the handler.
        control->addAction(uikit::ControlEvent::TouchUpInside, [action](uikit::Control& sender) { action(sender); });
    } else {
        // Each call adds a new tap recogniser, so calling click twice on a plain view attaches two
        // handlers.
        auto tap = std::make_shared<uikit::TapGestureRecognizer>([action](uikit::GestureRecognizer& recognizer) {
            // The recogniser's view is checked so the action never runs without a sender to pass.
            if (View* tapped = recognizer.view()) {
                action(*tapped);
            }
        });
        sourceView_->addGestureRecognizer(tap);
        // Plain views and labels ignore touches until user interaction is enabled, so the
        // recogniser alone would not fire.
        sourceView_->setUserInteractionEnabled(true);
    }
    return self();
}

template <class Self>
Self& QZChain<Self>::click(std::function<void()> action) {
    if (!action) {
        return self();
    }
    // Wrapped into an Action that ignores the sender, so both overloads share one attach path.
    return click(Action([action](View&) { action(); }));
}

template <class Self>
Self& QZChain<Self>::contentInset(double top, double left, double bottom, double right) {
    if (auto* settable = dynamic_cast<uikit::ContentInsetSettable*>(sourceView_.get())) {
        settable->setContentInset({top, left, bottom, right});
    }
    return self();
}

template <class Self>
Self& QZChain<Self>::secureTextEntry(bool secure) {
    if (auto* settable = dynamic_cast<uikit::SecureTextEntrySettable*>(sourceView_.get())) {
        settable->setSecureTextEntry(secure);
    }
    return self();
}

template <class Self>
Self& QZChain<Self>::addSubviewView(const std::shared_ptr<View>& child) {
    sourceView_->addSubview(child);
    return self();
}

template <class Self>
Self& QZChain<Self>::addToView(const std::shared_ptr<View>& parent) {
    // A null parent is ignored and the view stays unattached.
    if (parent) {
        parent->addSubview(sourceView_);
    }
    return self();
}

template <class Self>
Self& QZChain<Self>::widthAnchor(const std::optional<LayoutAnchor>& anchor, double constant) {
    return constrain(LayoutAttribute::Width, anchor, constant);
}

template <class Self>
Self& QZChain<Self>::heightAnchor(const std::optional<LayoutAnchor>& anchor, double constant) {
    return constrain(LayoutAttribute::Height, anchor, constant);
}

template <class Self>
Self& QZChain<Self>::leftAnchor(const LayoutAnchor& anchor, double constant) {
    return constrain(LayoutAttribute::Left, anchor, constant);
}

template <class Self>
Self& QZChain<Self>::rightAnchor(const LayoutAnchor& anchor, double constant) {
    return constrain(LayoutAttribute::Right, anchor, constant);
}

template <class Self>
Self& QZChain<Self>::topAnchor(const LayoutAnchor& anchor, double constant) {
    return constrain(LayoutAttribute::Top, anchor, constant);
}

template <class Self>
Self& QZChain<Self>::bottomAnchor(const LayoutAnchor& anchor, double constant) {
    return constrain(LayoutAttribute::Bottom, anchor, constant);
}

template <class Self>
Self& QZChain<Self>::centerXAnchor(const LayoutAnchor& anchor, double constant) {
    return constrain(LayoutAttribute::CenterX, anchor, constant);
}

template <class Self>
Self& QZChain<Self>::centerYAnchor(const LayoutAnchor& anchor, double constant) {
    return constrain(LayoutAttribute::CenterY, anchor, constant);
}

template <class Self>
Self& QZChain<Self>::customView(const std::function<void(View&)>& block) {
    if (block) {
        // Runs the block on the held view for settings the chain lacks; an empty block is skipped.
        block(*sourceView_);
    }
    return self();
}

template <class Self>
Self& QZChain<Self>::delegate(const std::shared_ptr<uikit::Delegate>& delegate) {
    // Views without a delegate slot ignore the setting.
    if (auto* settable = dynamic_cast<uikit::DelegateSettable*>(sourceView_.get())) {
        settable->setDelegateObject(delegate);
    }
    return self();
}

// The member definitions exist only in this file, so a builder with any other Self would fail to
// link.
template class QZChain<QZCreate>;
template class QZChain<QZStackViewCreate>;

// ---- stack builder

QZStackViewCreate::QZStackViewCreate(std::shared_ptr<uikit::StackView> stack) : QZChain(std::move(stack)) {}

QZStackViewCreate QZStackViewCreate::UIStackView(const std::vector<QZCreate>& builders) {
    std::vector<std::shared_ptr<View>> views;
    views.reserve(builders.size());
    for (const auto& builder : builders) {
        // Only the views are taken; each builder's settings have already been applied to its view.
        views.push_back(builder.view());
    }
    return QZStackViewCreate(std::make_shared<uikit::StackView>(std::move(views)));
}

QZStackViewCreate& QZStackViewCreate::axis(uikit::LayoutAxis axis) {
    // This cast holds because the only constructor takes a StackView.
    static_cast<uikit::StackView&>(*sourceView_).setAxis(axis);
    return *this;
}

QZStackViewCreate& QZStackViewCreate::distribution(uikit::StackViewDistribution distribution) {
    static_cast<uikit::StackView&>(*sourceView_).setDistribution(distribution);
    return *this;
}

QZStackViewCreate& QZStackViewCreate::spacing(double spacing) {
    static_cast<uikit::StackView&>(*sourceView_).setSpacing(spacing);
    return *this;
}

// ---- builders

QZCreate QZCreate::UILabel() {
    return QZCreate(std::make_shared<uikit::Label>());
}

QZCreate QZCreate::UIButton() {
    return QZCreate(uikit::Button::buttonWithType(uikit::ButtonType::Custom));
}

QZCreate QZCreate::UIView() {
    return QZCreate(std::make_shared<View>());
}

QZCreate QZCreate::UITextView() {
    return QZCreate(std::make_shared<uikit::TextView>());
}

QZCreate QZCreate::UIImageView(std::shared_ptr<uikit::Image> image) {
    return QZCreate(std::make_shared<uikit::ImageView>(std::move(image)));
}

QZCreate QZCreate::withView(std::shared_ptr<View> view) {
    // Every setting dereferences sourceView_ without a check, so a null input is logged and
    // replaced.
    if (!view) {
        // A builder always holds a view; settings on this one go nowhere.
        foundation::Log("QZCreate: withView without a view; building on a detached one");
        view = std::make_shared<View>();
    }
    return QZCreate(std::move(view));
}
