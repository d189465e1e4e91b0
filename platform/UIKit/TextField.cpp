/*
 * A single-line text field built on EditableText. While editing, scroll_x_ shifts the drawn text
 * so the caret stays inside the display rect, and each edit, font or secure-entry change
 * recomputes it through keepCaretInView. Focus goes through Application's first-responder calls,
 * in the order delegate check, Application, then editing state and events. Touches record a
 * location so that a tap during editing can place the caret.
 */
#include "UIKit/TextField.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "UIKit/Application.h"
#include "UIKit/DrawnTextWidth.h"
#include "UIKit/Touch.h"
#include "UIKit/Utf8.h"

namespace uikit {

void TextField::setText(const std::string& text) {
    edit_.setText(text);
    invalidateIntrinsicContentSize();
    // setText puts the caret at the end, so the scroll follows it there.
    keepCaretInView();
}

void TextField::setPlaceholder(const std::string& placeholder) {
    placeholder_ = placeholder;
    // A plain placeholder drops any attributed one and its color.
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
    keepCaretInView();
}

void TextField::setSecureTextEntry(bool secure) {
    secure_ = secure;
    // Bullets measure differently from the text, so the scroll is recomputed.
    keepCaretInView();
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

// Takes `offset` bytes of the text. In secure mode each character becomes one bullet, counted by
// its lead byte.
std::string TextField::displayPrefix(size_t offset) const {
    std::string shown = edit_.text().substr(0, offset);
    if (!secure_) {
        return shown;
    }
    std::string bullets;
    for (char c : shown) {
        if (!isContinuationByte(c)) {
            bullets += "\xE2\x80\xA2";  // U+2022
        }
    }
    return bullets;
}

Rect TextField::displayRect() const {
    if (edit_.text().empty()) {
        return placeholderRectForBounds(bounds());
    }
    return editing_ ? editingRectForBounds(bounds()) : textRectForBounds(bounds());
}

bool TextField::isTextScrolling() const {
    // Once scrolled, the text keeps scrolling even if it would now fit; room for the caret's width
    // is reserved.
    return editing_ && !edit_.text().empty() &&
           (scroll_x_ > 0 || drawnTextWidth(font_, displayText()) + kCaretWidth > displayRect().width());
}

double TextField::textOriginX() const {
    Rect box = displayRect();
    // Alignment is ignored while scrolling; the text starts at the scrolled origin.
    if (isTextScrolling()) {
        return box.minX() - scroll_x_;
    }
    switch (alignment_) {
        case TextAlignment::Center:
            return box.minX() + (box.width() - drawnTextWidth(font_, displayText())) / 2;
        case TextAlignment::Right:
            return box.minX() + box.width() - drawnTextWidth(font_, displayText());
        default:
            return box.minX();
    }
}

void TextField::keepCaretInView() {
    if (!editing_ || edit_.text().empty()) {
        scroll_x_ = 0;
        return;
    }
    double room = displayRect().width() - kCaretWidth;
    double full = drawnTextWidth(font_, displayText());
    if (full <= room) {
        scroll_x_ = 0;
        return;
    }
    double caret = drawnTextWidth(font_, displayPrefix(edit_.caret()));
    // Example: room 100, full width 180, caret at 150 and scroll 0 gives a scroll of 50. A later
    // caret at 30 brings the scroll back to 30, and the clamp keeps it within [0, 80].
    if (caret - scroll_x_ > room) {
        scroll_x_ = caret - room;
    }
    if (caret < scroll_x_) {
        scroll_x_ = caret;
    }
    scroll_x_ = std::clamp(scroll_x_, 0.0, full - room);
}

size_t TextField::offsetAtX(double x) const {
    const std::string& text = edit_.text();
    if (text.empty()) {
        return 0;
    }
    double target = x - textOriginX();
    const std::string shown = displayText();
    // Picks the stop nearest the tap in the displayed string, as a byte offset into that string.
    size_t stop = drawnStopsAround(font_, shown, target).nearestTo(target).offset;
    if (!secure_) {
        return stop;
    }
    // One bullet is shown for each character of the text.
    return offsetAfterCharacters(text, 0, characterCount(shown.substr(0, stop)));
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
    // The shared reference keeps this view alive while delegate and application callbacks run.
    std::shared_ptr<View> keep = sharedView();
    if (auto d = delegate(); d && !d->textFieldShouldBeginEditing(*this)) {
        return false;
    }
    // The delegate is asked first, so a refusal leaves the editing state untouched.
    if (!Application::shared().makeFirstResponder(this)) {
        return false;
    }
    editing_ = true;
    // Focusing always starts with the caret at the end of the text.
    edit_.caretToEnd();
    keepCaretInView();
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
    // A forced resign ends editing even if the delegate refuses.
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
    // Guards against sending the end events twice.
    if (!editing_) {
        return;
    }
    editing_ = false;
    scroll_x_ = 0;
    sendActions(ControlEvent::EditingDidEnd);
    if (auto d = delegate()) {
        d->textFieldDidEndEditing(*this);
    }
}

void TextField::textChanged() {
    invalidateIntrinsicContentSize();
    keepCaretInView();
    sendActions(ControlEvent::EditingChanged);
}

void TextField::insertText(const std::string& text) {
    std::shared_ptr<View> keep = sharedView();
    size_t start = 0;
    // Newlines are never inserted: each one calls textFieldShouldReturn. Example: "ab\ncd" inserts
    // "ab", calls it, then inserts "cd". A trailing newline leaves an empty last part, which is
    // skipped.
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
    // The result of move is not needed; the scroll is recomputed either way.
    edit_.move(move, extend);
    keepCaretInView();
}

void TextField::selectAll() {
    edit_.selectAll();
    keepCaretInView();
}

void TextField::touchesEnded(const TouchSet& touches, const Event& event) {
    if (!touches.empty()) {
        // The location is set only while the base handling runs, so touchUpInside sees it only
        // within that call.
        touch_location_ = touches.front()->locationInView(this);
    }
    Control::touchesEnded(touches, event);
    touch_location_.reset();
}

void TextField::touchUpInside() {
    bool was_editing = editing_;
    becomeFirstResponder();
    // Only a tap on a field that is already editing moves the caret; the first tap keeps the caret
    // at the end.
    if (was_editing && editing_ && touch_location_) {
        edit_.placeCaret(offsetAtX(touch_location_->x));
        keepCaretInView();
    }
    Control::touchUpInside();
}

void TextField::layoutSubviews() {
    Control::layoutSubviews();
    keepCaretInView();
}

Size TextField::intrinsicContentSize() const {
    // An empty field is sized by its placeholder.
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
    // An empty field reports the placeholder color, which is the color it is drawn in.
    parts.push_back("color=" + describeColor(edit_.text().empty() ? placeholderColor() : text_color_, style));
    if (editing_) {
        parts.push_back("editing");
        parts.push_back(describeCaret(edit_));
        if (scroll_x_ > 0) {
            char scrolled[32];
            snprintf(scrolled, sizeof(scrolled), "scrolled=%g", std::round(scroll_x_));
            parts.push_back(scrolled);
        }
    }
    if (!isEnabled()) {
        parts.push_back("disabled");
    }
    View::describe(parts, style);
}

}  // namespace uikit
