/*
 * A multi-line text view on a scroll view that either edits its text, when editable, or just
 * scrolls it. The text lives in an EditableText that insertion, deletion and caret moves act on.
 * Each edit marks layout as needed, and layout wraps the text (cached in `wrapped_`) to size the
 * scrollable content. A tap on an editable view makes it first responder through Application, and
 * the delegate is asked before editing begins and told when editing begins, changes and ends.
 */
#include "UIKit/TextView.h"

#include <algorithm>

#include "UIKit/Application.h"
#include "UIKit/DrawnTextWidth.h"

namespace uikit {

TextView::TextView() {
    setBackgroundColor(Color::systemBackground());
}

std::shared_ptr<TextViewDelegate> TextView::textViewDelegate() const {
    // Null when no delegate is set or the delegate is not a TextViewDelegate.
    return std::dynamic_pointer_cast<TextViewDelegate>(delegate());
}

void TextView::setText(const std::string& text) {
    edit_.setText(text);
    setNeedsLayout();
}

void TextView::setFont(const Font& font) {
    font_ = font;
    setNeedsLayout();
}

void TextView::setEditable(bool editable) {
    editable_ = editable;
    // Editing stops at once when the view turns read-only while it has the keyboard.
    if (!editable && isFirstResponder()) {
        resignFirstResponder();
    }
}

const std::vector<std::string>& TextView::lines() const {
    // Not wrapped before the view has room for text: a long text cut into
    // single characters is costly, and shown nowhere.
    double width = std::max(0.0, bounds().width() - 2 * kHorizontalInset);
    // The wrap is redone only when the width, the font or the text has changed since the last
    // call.
    if (wrapped_.width != width || wrapped_.font != font_ || wrapped_.text != edit_.text()) {
        // Copies the font so that the lambda captures a local copy and not the member.
        const Font font = font_;
        wrapped_.lines = wrapText(edit_.text(), width, 0,
                                  [&font](const std::string& line) { return drawnTextWidth(font, line); });
        wrapped_.width = width;
        wrapped_.font = font_;
        wrapped_.text = edit_.text();
    }
    return wrapped_.lines;
}

void TextView::layoutSubviews() {
    // The content is as tall as the wrapped lines plus the inset above and below, and it never
    // scrolls sideways.
    setContentSize({bounds().width(), static_cast<double>(lines().size()) * font_.lineHeight() + 2 * kVerticalInset});
    ScrollView::layoutSubviews();
}

void TextView::scrollRangeToVisible(size_t location, size_t length) {
    (void)length;
    // Brings the bounds and the wrap up to date before lines are mapped to text offsets.
    layoutIfNeeded();
    // The line that holds `location`: each line starts where the one
    // before it ended, past the spaces dropped at a wrap and the line break
    // that ended a paragraph.
    const std::string& text = edit_.text();
    const std::vector<std::string>& all = lines();
    // Defaults to the last line, for a location past the end of the text.
    size_t line = all.empty() ? 0 : all.size() - 1;
    size_t end = 0;
    for (size_t i = 0; i < all.size(); ++i) {
        end += all[i].size();
        while (end < text.size() && text[end] == ' ') {
            ++end;
        }
        if (end < text.size() && text[end] == '\n') {
            ++end;
        }
        if (location < end) {
            line = i;
            break;
        }
    }
    double top = kVerticalInset + static_cast<double>(line) * font_.lineHeight();
    // The rect's height includes one inset below the line, so the bottom padding scrolls into view
    // along with the line.
    scrollRectToVisible(Rect(0, top, 1, font_.lineHeight() + kVerticalInset), false);
}

bool TextView::becomeFirstResponder() {
    if (isFirstResponder()) {
        return true;
    }
    if (!canBecomeFirstResponder()) {
        return false;
    }
    // Holds a reference so the view survives delegate callbacks that might remove it from its
    // superview.
    std::shared_ptr<View> keep = sharedView();
    if (auto d = textViewDelegate(); d && !d->textViewShouldBeginEditing(*this)) {
        return false;
    }
    // Editing state and the caret are set only after Application accepts the view as first
    // responder; a refusal leaves them unchanged.
    if (!Application::shared().makeFirstResponder(this)) {
        return false;
    }
    editing_ = true;
    edit_.caretToEnd();
    if (auto d = textViewDelegate()) {
        d->textViewDidBeginEditing(*this);
    }
    return true;
}

bool TextView::resignFirstResponder() {
    if (!isFirstResponder()) {
        return true;
    }
    std::shared_ptr<View> keep = sharedView();
    // Application must give up first responder before editing ends; if it refuses, the view stays
    // in editing state.
    if (!Application::shared().resignFirstResponder(this)) {
        return false;
    }
    endEditingState();
    return true;
}

void TextView::endEditingState() {
    // Keeps textViewDidEndEditing from being called twice for one editing session.
    if (!editing_) {
        return;
    }
    editing_ = false;
    if (auto d = textViewDelegate()) {
        d->textViewDidEndEditing(*this);
    }
}

void TextView::textChanged() {
    setNeedsLayout();
    if (auto d = textViewDelegate()) {
        d->textViewDidChange(*this);
    }
}

void TextView::insertText(const std::string& text) {
    // Empty text does not count as an edit, so the delegate gets no change notice for it.
    if (!editable_ || text.empty()) {
        return;
    }
    std::shared_ptr<View> keep = sharedView();
    edit_.insert(text);
    textChanged();
}

void TextView::deleteBackward() {
    std::shared_ptr<View> keep = sharedView();
    // The delegate is told only when a character was actually removed, not at the start or end of
    // the text.
    if (editable_ && edit_.deleteBackward()) {
        textChanged();
    }
}

void TextView::deleteForward() {
    std::shared_ptr<View> keep = sharedView();
    if (editable_ && edit_.deleteForward()) {
        textChanged();
    }
}

void TextView::moveCaret(CaretMove move, bool extend) {
    edit_.move(move, extend);
}

void TextView::selectAll() {
    edit_.selectAll();
}

void TextView::touchesBegan(const TouchSet& touches, const Event& event) {
    // Touches on an editable view stay with it instead of going to scrolling; a read-only view
    // scrolls as a plain scroll view does.
    if (!editable_) {
        ScrollView::touchesBegan(touches, event);
    }
}

void TextView::touchesEnded(const TouchSet& touches, const Event& event) {
    if (!editable_) {
        ScrollView::touchesEnded(touches, event);
        return;
    }
    // Only the first touch is checked, and it must be lifted inside the bounds to start editing.
    if (!touches.empty() && bounds().contains(touches.front()->locationInView(this))) {
        becomeFirstResponder();
    }
}

void TextView::describe(std::vector<std::string>& parts, UserInterfaceStyle style) const {
    const std::string& text = edit_.text();
    // Long text is cut to 77 bytes plus "...", 80 in all.
    std::string shown = text.size() > 80 ? text.substr(0, 77) + "..." : text;
    parts.push_back("text=" + quoted(shown));
    parts.push_back("font=" + font_.description());
    parts.push_back("color=" + describeColor(text_color_, style));
    parts.push_back(editable_ ? "editable" : "read-only");
    if (editing_) {
        parts.push_back("editing");
        parts.push_back(describeCaret(edit_));
    }
    ScrollView::describe(parts, style);
}

}  // namespace uikit
