/*
 * Button resolves what it shows from per-state maps of titles, title colours and images, always
 * against a current state taken from enabled and highlighted. Each title or colour setter, and
 * each highlight change, ends in updateTitleLabel, which pushes the resolved text and colour into
 * the title label, adds the label as a subview the first time there is text, and invalidates the
 * intrinsic size. Sizing adds the title's and the image's widths, and layout centres the label
 * vertically in the bounds.
 */
#include "UIKit/Button.h"

#include <algorithm>

namespace uikit {

// Made with make_shared so the button is owned by a shared_ptr, which adding the title label as a
// subview later relies on.
std::shared_ptr<Button> Button::buttonWithType(ButtonType type) {
    return std::make_shared<Button>(type);
}

Button::Button(ButtonType type) : type_(type), title_label_(std::make_shared<Label>()) {
    title_label_->setTextAlignment(TextAlignment::Center);
    // System buttons get a 17-point system font and custom ones 18.
    title_label_->setFont(Font::systemFont(type == ButtonType::System ? 17 : 18));
    // The title is still empty here, so this only sets the label's colour to the type's default
    // and leaves the label out of the view tree.
    updateTitleLabel();
}

// Disabled wins over highlighted, and Selected is never returned, so a Selected entry is reached
// only by asking titleForState(Selected) directly.
ControlState Button::currentState() const {
    if (!isEnabled()) {
        return ControlState::Disabled;
    }
    return isHighlighted() ? ControlState::Highlighted : ControlState::Normal;
}

// Passing nullopt removes the state's own title so the state falls back to the Normal one.
void Button::setTitle(const std::optional<std::string>& title, ControlState state) {
    if (title) {
        titles_[state] = *title;
    } else {
        titles_.erase(state);
    }
    updateTitleLabel();
}

// With only Normal set to "OK", Highlighted answers "OK"; with neither set, the answer is nullopt.
std::optional<std::string> Button::titleForState(ControlState state) const {
    auto it = titles_.find(state);
    if (it == titles_.end()) {
        it = titles_.find(ControlState::Normal);
    }
    if (it == titles_.end()) {
        return std::nullopt;
    }
    return it->second;
}

std::string Button::currentTitle() const {
    return titleForState(currentState()).value_or("");
}

void Button::setTitleColor(const std::optional<Color>& color, ControlState state) {
    if (color) {
        title_colors_[state] = *color;
    } else {
        title_colors_.erase(state);
    }
    updateTitleLabel();
}

std::optional<Color> Button::titleColorForState(ControlState state) const {
    auto it = title_colors_.find(state);
    if (it == title_colors_.end()) {
        it = title_colors_.find(ControlState::Normal);
    }
    if (it == title_colors_.end()) {
        return std::nullopt;
    }
    return it->second;
}

// Falls back from the current state to Normal, then to the type's default: system blue for System,
// white for Custom.
Color Button::currentTitleColor() const {
    if (std::optional<Color> color = titleColorForState(currentState())) {
        return *color;
    }
    return type_ == ButtonType::System ? Color::systemBlue() : Color::white();
}

void Button::setImage(std::shared_ptr<Image> image, ControlState state) {
    if (image) {
        images_[state] = std::move(image);
    } else {
        images_.erase(state);
    }
    // Images feed only the intrinsic size, so the title label is left untouched.
    invalidateIntrinsicContentSize();
}

std::shared_ptr<Image> Button::currentImage() const {
    auto it = images_.find(currentState());
    if (it == images_.end()) {
        it = images_.find(ControlState::Normal);
    }
    return it == images_.end() ? nullptr : it->second;
}

void Button::setHighlighted(bool highlighted) {
    Control::setHighlighted(highlighted);
    updateTitleLabel();
}

void Button::updateTitleLabel() {
    std::string title = currentTitle();
    // Text is reassigned only when it differs, while the colour is always pushed, because a
    // dynamic colour may resolve differently now.
    if (title_label_->text() != title) {
        title_label_->setText(title);
    }
    title_label_->setTextColor(currentTitleColor());
    // label_added_ never goes back to false, so clearing the title later leaves an empty label in
    // place.
    if (!label_added_ && !title.empty()) {
        // The title label joins the button once it has something to show
        // (the constructor cannot add it: the button is not shared yet).
        label_added_ = true;
        addSubview(title_label_);
    }
    invalidateIntrinsicContentSize();
}

// Example: a System button with a 40x20 title and a 24x24 image sizes to 64 wide and max(20, 24,
// 30) = 30 high.
Size Button::intrinsicContentSize() const {
    Size title = title_label_->intrinsicContentSize();
    Size image = currentImage() ? currentImage()->size() : Size{0, 0};
    double minimum = type_ == ButtonType::System ? 30 : 0;
    return {title.width + image.width, std::max({title.height, image.height, minimum})};
}

void Button::layoutSubviews() {
    // The label never gets taller than the button: with a 44-high button and a 20-high label, the
    // label sits at y = 12.
    double height = std::min(bounds().height(), title_label_->heightForWidth(bounds().width()));
    title_label_->setFrame(Rect(0, (bounds().height() - height) / 2, bounds().width(), height));
    Control::layoutSubviews();
}

// Adds title, optional image name, resolved colour, font and a disabled flag, then the generic
// view parts after them.
void Button::describe(std::vector<std::string>& parts, UserInterfaceStyle style) const {
    parts.push_back("title=" + quoted(currentTitle()));
    if (auto image = currentImage()) {
        parts.push_back("image=" + image->name());
    }
    parts.push_back("color=" + describeColor(currentTitleColor(), style));
    parts.push_back("font=" + title_label_->font().description());
    if (!isEnabled()) {
        parts.push_back("disabled");
    }
    View::describe(parts, style);
}

}  // namespace uikit
