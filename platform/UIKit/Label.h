#pragma once

#include <optional>
#include <string>

#include "UIKit/AttributedString.h"
#include "UIKit/Capabilities.h"
#include "UIKit/View.h"

namespace uikit {

// Read-only text. Takes no touches unless told to.
class Label : public View,
              public TextSettable,
              public TextColorSettable,
              public TextAlignmentSettable,
              public FontSettable {
  public:
    Label();

    const std::string& text() const override { return text_; }
    void setText(const std::string& text) override;
    // Replaces the text; the attributes it carries override the label's own.
    const std::optional<AttributedString>& attributedText() const { return attributed_; }
    void setAttributedText(const AttributedString& text);

    const Font& font() const override { return font_; }
    void setFont(const Font& font) override;
    const Color& textColor() const { return text_color_; }
    void setTextColor(const Color& color) override;
    TextAlignment textAlignment() const { return alignment_; }
    void setTextAlignment(TextAlignment alignment) override;
    // 0: as many lines as the text needs.
    int numberOfLines() const { return number_of_lines_; }
    void setNumberOfLines(int lines);

    // What is drawn: the attributed text's attributes where it has them.
    Font displayFont() const;
    Color displayColor() const;
    TextAlignment displayAlignment() const;
    double lineSpacing() const;
    std::vector<std::string> linesForWidth(double width) const;

    Size intrinsicContentSize() const override;
    double heightForWidth(double width) const override;
    double contentHuggingPriority(LayoutAxis axis) const override;
    void describe(std::vector<std::string>& parts, UserInterfaceStyle style) const override;

  private:
    double heightOf(size_t lines) const;

    std::string text_;
    std::optional<AttributedString> attributed_;
    Font font_ = Font::systemFont(17);
    Color text_color_ = Color::label();
    TextAlignment alignment_ = TextAlignment::Natural;
    int number_of_lines_ = 1;
};

}  // namespace uikit
