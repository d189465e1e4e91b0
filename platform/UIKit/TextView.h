#pragma once

#include <memory>
#include <string>

#include "UIKit/Capabilities.h"
#include "UIKit/ScrollView.h"
#include "UIKit/TextField.h"

namespace uikit {

class TextView;

class TextViewDelegate : public virtual ScrollViewDelegate {
  public:
    virtual bool textViewShouldBeginEditing(TextView& view) { (void)view; return true; }
    virtual void textViewDidBeginEditing(TextView& view) { (void)view; }
    virtual void textViewDidEndEditing(TextView& view) { (void)view; }
    virtual void textViewDidChange(TextView& view) { (void)view; }
};

// Scrolling, wrapped, by default editable text. A tap on an editable one
// makes it the first responder with the caret at the end; typed text lands
// at the caret, replacing the selection (see EditableText).
class TextView : public ScrollView,
                 public KeyboardEditable,
                 public TextSettable,
                 public TextColorSettable,
                 public TextAlignmentSettable,
                 public FontSettable,
                 public EditableSettable {
  public:
    TextView();

    const std::string& text() const override { return edit_.text(); }
    void setText(const std::string& text) override;
    const Font& font() const override { return font_; }
    void setFont(const Font& font) override;
    const Color& textColor() const { return text_color_; }
    void setTextColor(const Color& color) override { text_color_ = color; }
    TextAlignment textAlignment() const { return alignment_; }
    void setTextAlignment(TextAlignment alignment) override { alignment_ = alignment; }
    bool isEditable() const { return editable_; }
    void setEditable(bool editable) override;
    TextAutocorrectionType autocorrectionType() const { return autocorrection_; }
    void setAutocorrectionType(TextAutocorrectionType type) { autocorrection_ = type; }
    TextAutocapitalizationType autocapitalizationType() const { return autocapitalization_; }
    void setAutocapitalizationType(TextAutocapitalizationType type) { autocapitalization_ = type; }
    std::shared_ptr<TextViewDelegate> textViewDelegate() const;

    // Scrolls so that the line holding the character at `location` shows.
    void scrollRangeToVisible(size_t location, size_t length);
    // The wrapped lines at the current width, broken where the drawn glyphs
    // no longer fit: the renderer draws these lines, and the content is as
    // high as they are.
    const std::vector<std::string>& lines() const;
    // The text's distance from the content's top and bottom, and from its
    // left and right edges.
    static constexpr double kVerticalInset = 8;
    static constexpr double kHorizontalInset = 5;

    bool canBecomeFirstResponder() const override { return editable_; }
    bool becomeFirstResponder() override;
    bool resignFirstResponder() override;
    bool isTextInput() const override { return editable_; }
    void insertText(const std::string& text) override;
    void deleteBackward() override;

    const EditableText& editableText() const override { return edit_; }
    void deleteForward() override;
    void moveCaret(CaretMove move, bool extend) override;
    void selectAll() override;

    // An editable text view takes its touches: a tap starts editing.
    void touchesBegan(const TouchSet& touches, const Event& event) override;
    void touchesEnded(const TouchSet& touches, const Event& event) override;

    void layoutSubviews() override;
    void describe(std::vector<std::string>& parts, UserInterfaceStyle style) const override;

  private:
    friend class Application;
    void endEditingState();
    void textChanged();

    // The last wrap, kept until the text, the width or the font change: a
    // long log is measured once, not on every layout pass and drawing.
    struct Wrapped {
        std::string text;
        double width = -1;
        Font font;
        std::vector<std::string> lines;
    };

    EditableText edit_;
    Font font_ = Font::systemFont(12);
    Color text_color_ = Color::label();
    TextAlignment alignment_ = TextAlignment::Natural;
    bool editable_ = true;
    bool editing_ = false;
    TextAutocorrectionType autocorrection_ = TextAutocorrectionType::Default;
    TextAutocapitalizationType autocapitalization_ = TextAutocapitalizationType::Sentences;
    mutable Wrapped wrapped_;
};

}  // namespace uikit
