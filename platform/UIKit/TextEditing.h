#pragma once

// Editable text with a caret and a selection, and the editing keys of a
// desktop keyboard over it: typing replaces the selection, Backspace and
// Delete remove it (else the character before or after the caret), the
// arrows and Home/End move the caret, and with Shift they extend the
// selection instead. Positions are byte offsets into the UTF-8 text, always
// on character boundaries.

#include <cstddef>
#include <string>

namespace uikit {

enum class CaretMove : int { Left, Right, Home, End };

class EditableText {
  public:
    const std::string& text() const { return text_; }
    // Replaces the whole text; the caret goes to its end.
    void setText(const std::string& text);
    // The caret to the end of the text, nothing selected.
    void caretToEnd() { caret_ = anchor_ = text_.size(); }
    // The caret at the character boundary at or before `offset`, nothing
    // selected; returns whether the caret or the selection changed.
    bool placeCaret(size_t offset);

    // Where typing goes; the selection runs between the anchor and the caret.
    size_t caret() const { return caret_; }
    size_t anchor() const { return anchor_; }
    bool hasSelection() const { return caret_ != anchor_; }
    size_t selectionStart() const { return caret_ < anchor_ ? caret_ : anchor_; }
    size_t selectionEnd() const { return caret_ < anchor_ ? anchor_ : caret_; }
    std::string selectedText() const;

    // Each returns whether the text changed.
    bool insert(const std::string& text);
    bool deleteBackward();
    bool deleteForward();

    // Each returns whether the caret or the selection changed. Home and End
    // go to the start and end of the caret's line.
    bool move(CaretMove move, bool extend);
    bool selectAll();

  private:
    bool removeSelection();

    std::string text_;
    size_t caret_ = 0;
    size_t anchor_ = 0;
};

// "caret=N", or "selected=S-E" with a selection (byte offsets), for dumps.
std::string describeCaret(const EditableText& text);

// A text input that takes the editing keys (the first responder of a live
// window gets them through this).
class KeyboardEditable {
  public:
    virtual ~KeyboardEditable() = default;
    virtual const EditableText& editableText() const = 0;
    virtual void deleteForward() = 0;
    virtual void moveCaret(CaretMove move, bool extend) = 0;
    virtual void selectAll() = 0;
};

}  // namespace uikit
