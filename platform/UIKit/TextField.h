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
// keyboard shows) with the caret at the end; typed text lands at the caret,
// replacing the selection (see EditableText).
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
    void setSecureTextEntry(bool secure) override { secure_ = secure; }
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
    void describe(std::vector<std::string>& parts, UserInterfaceStyle style) const override;

  protected:
    void touchUpInside() override;

  private:
    friend class Application;
    void endEditingState();
    void textChanged();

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
};

}  // namespace uikit
