#pragma once

#include <optional>
#include <string>

#include "UIKit/Color.h"
#include "UIKit/Font.h"

namespace uikit {

// A paragraph style: the attributes the screens set on whole texts.
struct ParagraphStyle {
    double lineSpacing = 0;
    std::optional<TextAlignment> alignment;
};

// Text with attributes that apply to all of it.
struct AttributedString {
    std::string string;
    std::optional<Font> font;
    std::optional<Color> foregroundColor;
    std::optional<ParagraphStyle> paragraphStyle;
};

}  // namespace uikit
