#include "UIKit/TextField.h"

#include "UIKit/Application.h"

namespace uikit {

void TextField::setText(const std::string& text) {
    edit_.setText(text);
    invalidateIntrinsicContentSize();
}

void TextField::setPlaceholder(const std::string& placeholder) {
    placeholder_ = placeholder;
    attributed_placeholder_.reset();
    invalidateIntrinsicContentSize();
}

void TextField::setAttributedPlaceholder(const AttributedString& placeholder) {
    attributed_placeholder_ = placeholder;
    placeholder_ = placeholder.string;
    invalidateIntrinsicContentSize();
}

void TextField::setFont(const Font& font) {
    font_ = font;
    invalidateIntrinsicContentSize();
}

void TextField::setDelegateObject(const std::shared_ptr<Delegate>& delegate) {
    delegate_ = std::dynamic_pointer_cast<TextFieldDelegate>(delegate);
}

std::string TextField::displayText() const {
    if (edit_.text().empty()) {
        return placeholder_;
    }
    return displayPrefix(edit_.text().size());
}

std::string TextField::displayPrefix(size_t offset) const {
    std::string shown = edit_.text().substr(0, offset);
    if (!secure_) {
        return shown;
    }
    std::string bullets;
    for (unsigned char c : shown) {
        if ((c & 0xC0) != 0x80) {
            bullets += "\xE2\x80\xA2";  // U+2022
        }
    }
    return bullets;
}

Color TextField::placeholderColor() const {
    if (attributed_placeholder_ && attributed_placeholder_->foregroundColor) {
        return *attributed_placeholder_->foregroundColor;
    }
    // Readable (4.5:1) on the system background of either style, and still
    // lighter than the text.
    return Color::dynamic(Color::withRGBA(60 / 255.0, 60 / 255.0, 67 / 255.0, 0.75),
                          Color::withRGBA(235 / 255.0, 235 / 255.0, 245 / 255.0, 0.75));
}

bool TextField::becomeFirstResponder() {
    if (isFirstResponder()) {
        return true;
    }
    if (!canBecomeFirstResponder()) {
        return false;
    }
    std::shared_ptr<View> keep = sharedView();
    if (auto d = delegate(); d && !d->textFieldShouldBeginEditing(*this)) {
        return false;
    }
    if (!Application::shared().makeFirstResponder(this)) {
        return false;
    }
    editing_ = true;
    edit_.caretToEnd();
    sendActions(ControlEvent::EditingDidBegin);
    if (auto d = delegate()) {
        d->textFieldDidBeginEditing(*this);
    }
    return true;
}

bool TextField::resignFirstResponder() {
    if (!isFirstResponder()) {
        return true;
    }
    std::shared_ptr<View> keep = sharedView();
    bool forced = Application::shared().isForcingResign();
    if (auto d = delegate(); d && !d->textFieldShouldEndEditing(*this) && !forced) {
        return false;
    }
    if (!Application::shared().resignFirstResponder(this)) {
        return false;
    }
    endEditingState();
    return true;
}

void TextField::endEditingState() {
    if (!editing_) {
        return;
    }
    editing_ = false;
    sendActions(ControlEvent::EditingDidEnd);
    if (auto d = delegate()) {
        d->textFieldDidEndEditing(*this);
    }
}

void TextField::textChanged() {
    invalidateIntrinsicContentSize();
    sendActions(ControlEvent::EditingChanged);
}

void TextField::insertText(const std::string& text) {
    std::shared_ptr<View> keep = sharedView();
    size_t start = 0;
    while (start <= text.size()) {
        size_t end = text.find('\n', start);
        std::string part = text.substr(start, end == std::string::npos ? std::string::npos : end - start);
        if (!part.empty() && edit_.insert(part)) {
            textChanged();
        }
        if (end == std::string::npos) {
            break;
        }
        if (auto d = delegate()) {
            d->textFieldShouldReturn(*this);
        }
        start = end + 1;
    }
}

void TextField::deleteBackward() {
    std::shared_ptr<View> keep = sharedView();
    if (edit_.deleteBackward()) {
        textChanged();
    }
}

void TextField::deleteForward() {
    std::shared_ptr<View> keep = sharedView();
    if (edit_.deleteForward()) {
        textChanged();
    }
}

void TextField::moveCaret(CaretMove move, bool extend) {
    edit_.move(move, extend);
}

void TextField::selectAll() {
    edit_.selectAll();
}

void TextField::touchUpInside() {
    becomeFirstResponder();
    Control::touchUpInside();
}

Size TextField::intrinsicContentSize() const {
    return {font_.widthOf(displayText()), font_.lineHeight()};
}

void TextField::describe(std::vector<std::string>& parts, UserInterfaceStyle style) const {
    if (secure_) {
        // Never show a secret, not even in a dump: only its length.
        parts.push_back("text=(" + std::to_string(characterCount(edit_.text())) + " hidden)");
        parts.push_back("secure");
    } else {
        parts.push_back("text=" + quoted(edit_.text()));
    }
    if (!placeholder_.empty()) {
        parts.push_back("placeholder=" + quoted(placeholder_));
    }
    parts.push_back("font=" + font_.description());
    parts.push_back("color=" + describeColor(edit_.text().empty() ? placeholderColor() : text_color_, style));
    if (editing_) {
        parts.push_back("editing");
        parts.push_back(describeCaret(edit_));
    }
    if (!isEnabled()) {
        parts.push_back("disabled");
    }
    View::describe(parts, style);
}

}  // namespace uikit
