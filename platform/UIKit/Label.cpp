#include "UIKit/Label.h"

#include <algorithm>
#include <cmath>

#include "UIKit/DrawnTextWidth.h"

namespace uikit {

Label::Label() {
    setUserInteractionEnabled(false);
}

void Label::setText(const std::string& text) {
    text_ = text;
    attributed_.reset();
    invalidateIntrinsicContentSize();
}

void Label::setAttributedText(const AttributedString& text) {
    attributed_ = text;
    text_ = text.string;
    invalidateIntrinsicContentSize();
}

void Label::setFont(const Font& font) {
    font_ = font;
    invalidateIntrinsicContentSize();
}

void Label::setTextColor(const Color& color) {
    text_color_ = color;
}

void Label::setTextAlignment(TextAlignment alignment) {
    alignment_ = alignment;
}

void Label::setNumberOfLines(int lines) {
    number_of_lines_ = std::max(0, lines);
    invalidateIntrinsicContentSize();
}

Font Label::displayFont() const {
    return attributed_ && attributed_->font ? *attributed_->font : font_;
}

Color Label::displayColor() const {
    return attributed_ && attributed_->foregroundColor ? *attributed_->foregroundColor : text_color_;
}

TextAlignment Label::displayAlignment() const {
    if (attributed_ && attributed_->paragraphStyle && attributed_->paragraphStyle->alignment) {
        return *attributed_->paragraphStyle->alignment;
    }
    return alignment_;
}

double Label::lineSpacing() const {
    return attributed_ && attributed_->paragraphStyle ? attributed_->paragraphStyle->lineSpacing : 0;
}

std::vector<std::string> Label::linesForWidth(double width) const {
    if (text_.empty()) {
        return {};
    }
    // A one-line label never wraps; it is cut at its frame.
    return wrapText(text_, displayFont(), number_of_lines_ == 1 ? 0 : width, number_of_lines_);
}

double Label::heightOf(size_t lines) const {
    if (lines == 0) {
        return 0;
    }
    const Font font = displayFont();
    // The text is centred in the frame: where the last line's descenders
    // reach below its line box, the frame grows by as much at both ends, in
    // whole points (the line is drawn at a whole pixel).
    double below = std::ceil(std::max(0.0, drawnLineInkBottom(font) - font.lineHeight()));
    return static_cast<double>(lines) * font.lineHeight() + static_cast<double>(lines - 1) * lineSpacing() + 2 * below;
}

Size Label::intrinsicContentSize() const {
    std::vector<std::string> lines = linesForWidth(0);
    double width = 0;
    for (const auto& line : lines) {
        width = std::max(width, displayFont().widthOf(line));
        // A one-line label is cut at its frame: sized to fit, it is never
        // narrower than its drawn line.
        if (number_of_lines_ == 1) {
            width = std::max(width, drawnTextWidth(displayFont(), line));
        }
    }
    return {width, heightOf(lines.size())};
}

double Label::heightForWidth(double width) const {
    return heightOf(linesForWidth(width).size());
}

double Label::contentHuggingPriority(LayoutAxis axis) const {
    (void)axis;
    return 251;
}

void Label::describe(std::vector<std::string>& parts, UserInterfaceStyle style) const {
    parts.push_back("text=" + quoted(text_));
    parts.push_back("font=" + displayFont().description());
    parts.push_back("color=" + describeColor(displayColor(), style));
    if (number_of_lines_ != 1) {
        parts.push_back("lines=" + std::to_string(number_of_lines_));
    }
    View::describe(parts, style);
}

}  // namespace uikit
