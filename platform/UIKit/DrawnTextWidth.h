#pragma once

// The width one line of text takes when the renderer draws it at one pixel
// per point (UIKit/TextPainter.h, the system fonts and their fallbacks).
// The layout's own measure (Font::widthOf) is an estimate; where a view is
// sized to fit its text exactly, the drawn width keeps it from being cut.
// Main thread only.

#include <optional>
#include <string>

#include "UIKit/Font.h"

namespace uikit {

// Nothing when the system fonts cannot be opened.
std::optional<double> drawnTextWidth(const std::string& line, const Font& font);

}  // namespace uikit
