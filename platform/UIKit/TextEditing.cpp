/*
 * Implements caret, selection and edits over a UTF-8 string. Each step moves by whole characters,
 * skipping continuation bytes, so offsets stay on character boundaries. Edits first remove any
 * selection and then collapse the caret and anchor together.
 */
#include "UIKit/TextEditing.h"

#include <algorithm>

#include "UIKit/Utf8.h"

namespace uikit {

namespace {

size_t previousBoundary(const std::string& text, size_t at) {
    if (at == 0) {
        return 0;
    }
    // Steps back one byte and then over any continuation bytes, down to the lead byte. Example: a
    // two-byte character at bytes 3 and 4 with the caret at 5 gives 3.
    --at;
    while (at > 0 && isContinuationByte(text[at])) {
        --at;
    }
    return at;
}

size_t nextBoundary(const std::string& text, size_t at) {
    if (at >= text.size()) {
        return text.size();
    }
    ++at;
    // Stops at the next lead byte or at the end of the text.
    while (at < text.size() && isContinuationByte(text[at])) {
        ++at;
    }
    return at;
}

}  // namespace

void EditableText::setText(const std::string& text) {
    text_ = text;
    caret_ = anchor_ = text_.size();
}

std::string EditableText::selectedText() const {
    return text_.substr(selectionStart(), selectionEnd() - selectionStart());
}

bool EditableText::removeSelection() {
    if (!hasSelection()) {
        return false;
    }
    size_t start = selectionStart();
    text_.erase(start, selectionEnd() - start);
    // Both ends collapse to where the selection began.
    caret_ = anchor_ = start;
    return true;
}

bool EditableText::insert(const std::string& text) {
    bool changed = removeSelection();
    // Empty input can still change the text by clearing a selection.
    if (text.empty()) {
        return changed;
    }
    text_.insert(caret_, text);
    caret_ += text.size();
    anchor_ = caret_;
    return true;
}

bool EditableText::deleteBackward() {
    if (removeSelection()) {
        return true;
    }
    if (caret_ == 0) {
        return false;
    }
    size_t from = previousBoundary(text_, caret_);
    text_.erase(from, caret_ - from);
    caret_ = anchor_ = from;
    return true;
}

bool EditableText::deleteForward() {
    if (removeSelection()) {
        return true;
    }
    if (caret_ >= text_.size()) {
        return false;
    }
    // The caret stays in place; the anchor already equals it because there is no selection.
    text_.erase(caret_, nextBoundary(text_, caret_) - caret_);
    return true;
}

bool EditableText::move(CaretMove move, bool extend) {
    size_t caret = caret_;
    size_t anchor = anchor_;
    if (!extend && hasSelection() && (move == CaretMove::Left || move == CaretMove::Right)) {
        // An arrow without Shift ends the selection at its side.
        caret = move == CaretMove::Left ? selectionStart() : selectionEnd();
    } else {
        switch (move) {
            case CaretMove::Left:
                caret = previousBoundary(text_, caret);
                break;
            case CaretMove::Right:
                caret = nextBoundary(text_, caret);
                break;
            case CaretMove::Home: {
                // The search starts at caret - 1, so a caret just after a newline stays at the
                // start of its line.
                size_t line = caret == 0 ? std::string::npos : text_.rfind('\n', caret - 1);
                caret = line == std::string::npos ? 0 : line + 1;
                break;
            }
            case CaretMove::End: {
                // A caret already on a newline stays there.
                size_t line = text_.find('\n', caret);
                caret = line == std::string::npos ? text_.size() : line;
                break;
            }
        }
    }
    // Without extend the selection collapses onto the new caret; with it the anchor stays fixed.
    if (!extend) {
        anchor = caret;
    }
    bool changed = caret != caret_ || anchor != anchor_;
    caret_ = caret;
    anchor_ = anchor;
    return changed;
}

bool EditableText::placeCaret(size_t offset) {
    offset = std::min(offset, text_.size());
    // The end of the text is a boundary in itself and is never adjusted.
    while (offset > 0 && offset < text_.size() && isContinuationByte(text_[offset])) {
        --offset;
    }
    bool changed = caret_ != offset || anchor_ != offset;
    caret_ = anchor_ = offset;
    return changed;
}

bool EditableText::selectAll() {
    bool changed = anchor_ != 0 || caret_ != text_.size();
    anchor_ = 0;
    caret_ = text_.size();
    return changed;
}

std::string describeCaret(const EditableText& text) {
    if (text.hasSelection()) {
        return "selected=" + std::to_string(text.selectionStart()) + "-" + std::to_string(text.selectionEnd());
    }
    return "caret=" + std::to_string(text.caret());
}

}  // namespace uikit
