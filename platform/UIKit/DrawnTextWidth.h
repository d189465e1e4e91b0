#pragma once

// The text of the renderer as the layout may ask for it: the one painter
// of text (UIKit/TextPainter.h) whose fonts are opened once and kept, and
// the measures of a line drawn at one pixel per point (as live windows on a
// usual display are drawn). The layout's own measures (Font::widthOf,
// Font::lineHeight) are estimates; where a view must agree with its drawn
// text (a label sized to fit, a text view's wrapped lines, a field's caret)
// it asks here. When the system fonts cannot be opened, the estimates are
// the answers. Main thread only.

#include <string>

#include "UIKit/Font.h"
#include "UIKit/TextStops.h"

namespace uikit {

class TextPainter;

// The process's painter of text; SDL_ttf stays initialised for it.
TextPainter& sharedTextPainter();

// The width in points of one line of text as drawn.
double drawnTextWidth(const Font& font, const std::string& line);

// The character boundaries of the drawn line on either side of `x` points
// from its start, found without measuring every prefix.
TextStopsAround drawnStopsAround(const Font& font, const std::string& line, double x);

// Where a drawn line's glyphs start (their tallest reach) below the top of
// its line box (Font::lineHeight high), in points.
double drawnLineTop(const Font& font);

// How far below the top of its line box the drawn glyphs of a line of Latin
// text can reach, in points: with hinting, a descender can end below the
// box.
double drawnLineInkBottom(const Font& font);

}  // namespace uikit
