#pragma once

// The text of the renderer as the layout may ask for it: the one painter
// of text (UIKit/TextPainter.h) whose fonts are opened once and kept, and
// the width a line takes when drawn. The layout's own measure
// (Font::widthOf) is an estimate; where a view is sized to fit its text
// exactly, the drawn width keeps it from being cut. Main thread only.

#include <optional>
#include <string>

#include "UIKit/Font.h"

namespace uikit {

class TextPainter;

// The process's painter of text; SDL_ttf stays initialised for it.
TextPainter& sharedTextPainter();

// The width one line of text takes drawn at one pixel per point, in points.
// Nothing when the system fonts cannot be opened.
std::optional<double> drawnTextWidth(const std::string& line, const Font& font);

}  // namespace uikit
