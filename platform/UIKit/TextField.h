#pragma once

#include <memory>
#include <optional>
#include <string>

#include "UIKit/AttributedString.h"
#include "UIKit/Capabilities.h"
#include "UIKit/Control.h"
#include "UIKit/TextEditing.h"

namespace uikit {

class TextField;

class TextFieldDelegate : public virtual Delegate {
  public:
    virtual bool textFieldShouldBeginEditing(TextField& field) { (void)field; return true; }
    virtual void textFieldDidBeginEditing(TextField& field) { (void)field; }
    virtual bool textFieldShouldEndEditing(TextField& field) { (void)field; return true; }
    virtual void textFieldDidEndEditing(TextField& field) { (void)field; }
    // The return key. The field itself does nothing more either way.
    virtual bool textFieldShouldReturn(TextField& field) { (void)field; return true; }
};

enum class TextAutocorrectionType : int { Default = 0, No = 1, Yes = 2 };
enum class TextAutocapitalizationType : int { None = 0, Words = 1, Sentences = 2, AllCharacters = 3 };

// One line of editable text. A tap makes it the first responder (the
// keyboard shows) with the caret at the end; while it edits, a tap puts the
// caret where it lands. Typed text lands at the caret, replacing the
// selection (see EditableText). Text wider than the field scrolls sideways
// while it edits, as little as keeps the caret in view.
class TextField : public Control,
                  public KeyboardEditable,
                  public TextSettable,
                  public TextColorSettable,
                  public TextAlignmentSettable,
                  public FontSettable,
                  public SecureTextEntrySettable,
                  public DelegateSettable {
  public:
    const std::string& text() const override { return edit_.text(); }
    void setText(const std::string& text) override;
    const std::string& placeholder() const { return placeholder_; }
    void setPlaceholder(const std::string& placeholder);
    const std::optional<AttributedString>& attributedPlaceholder() const { return attributed_placeholder_; }
    void setAttributedPlaceholder(const AttributedString& placeholder);
    const Font& font() const override { return font_; }
    void setFont(const Font& font) override;
    const Color& textColor() const { return text_color_; }
    void setTextColor(const Color& color) override { text_color_ = color; }
    TextAlignment textAlignment() const { return alignment_; }
    void setTextAlignment(TextAlignment alignment) override { alignment_ = alignment; }
    bool isSecureTextEntry() const { return secure_; }
    void setSecureTextEntry(bool secure) override;
    TextAutocorrectionType autocorrectionType() const { return autocorrection_; }
    void setAutocorrectionType(TextAutocorrectionType type) { autocorrection_ = type; }
    TextAutocapitalizationType autocapitalizationType() const { return autocapitalization_; }
    void setAutocapitalizationType(TextAutocapitalizationType type) { autocapitalization_ = type; }

    void setDelegate(const std::shared_ptr<TextFieldDelegate>& delegate) { delegate_ = delegate; }
    void setDelegateObject(const std::shared_ptr<Delegate>& delegate) override;
    std::shared_ptr<TextFieldDelegate> delegate() const { return delegate_.lock(); }

    // Where the text, the placeholder and the text being edited are drawn.
    virtual Rect textRectForBounds(const Rect& bounds) const { return bounds; }
    virtual Rect placeholderRectForBounds(const Rect& bounds) const { return bounds; }
    virtual Rect editingRectForBounds(const Rect& bounds) const { return bounds; }

    bool isEditing() const { return editing_; }
    // What is shown: the text (bullets when secure), else the placeholder.
    std::string displayText() const;
    Color placeholderColor() const;
    // The rect (in bounds coordinates) the shown text sits in now: the
    // placeholder's when there is no text, else the editing or the text rect.
    Rect displayRect() const;
    // How far the shown text is moved left in its rect to keep the caret in
    // view; 0 unless it edits a text wider than its rect.
    double textScrollOffset() const { return scroll_x_; }
    // Whether the shown text is drawn from its rect's left edge, moved by
    // the scroll offset, whatever the alignment: while it edits a text that
    // does not fit (caret included).
    bool isTextScrolling() const;
    // Where (x in bounds coordinates) the shown text starts.
    double textOriginX() const;
    static constexpr double kCaretWidth = 2;

    bool canBecomeFirstResponder() const override { return isEnabled(); }
    bool becomeFirstResponder() override;
    bool resignFirstResponder() override;
    bool isTextInput() const override { return true; }
    void insertText(const std::string& text) override;
    void deleteBackward() override;

    const EditableText& editableText() const override { return edit_; }
    void deleteForward() override;
    void moveCaret(CaretMove move, bool extend) override;
    void selectAll() override;
    // What is shown for the text up to `offset` (bullets when secure).
    std::string displayPrefix(size_t offset) const;

    Size intrinsicContentSize() const override;
    void layoutSubviews() override;
    void touchesEnded(const TouchSet& touches, const Event& event) override;
    void describe(std::vector<std::string>& parts, UserInterfaceStyle style) const override;

  protected:
    void touchUpInside() override;

  private:
    friend class Application;
    void endEditingState();
    void textChanged();
    // Scrolls as little as shows the caret, and no further than the text's
    // end needs.
    void keepCaretInView();
    // The character boundary nearest to `x` (bounds coordinates) in the
    // shown text.
    size_t offsetAtX(double x) const;

    EditableText edit_;
    std::string placeholder_;
    std::optional<AttributedString> attributed_placeholder_;
    Font font_ = Font::systemFont(17);
    Color text_color_ = Color::label();
    TextAlignment alignment_ = TextAlignment::Natural;
    bool secure_ = false;
    TextAutocorrectionType autocorrection_ = TextAutocorrectionType::Default;
    TextAutocapitalizationType autocapitalization_ = TextAutocapitalizationType::Sentences;
    std::weak_ptr<TextFieldDelegate> delegate_;
    bool editing_ = false;
    double scroll_x_ = 0;
    std::optional<Point> touch_location_;  // of the touch being lifted
};

}  // namespace uikit
