#pragma once

#include <functional>
#include <string>
#include <vector>

namespace uikit {

// The system font at a size, regular or bold. The layout measures text
// with fixed average glyph widths (the snapshot draws the real glyphs);
// where the drawn text must agree with the model (a text view's wrapped
// lines, a field's scrolling to its caret) the model measures the drawn
// glyphs (UIKit/DrawnTextWidth.h).
struct Font {
    double pointSize = 17;
    bool bold = false;

    static Font systemFont(double size) { return {size, false}; }
    static Font boldSystemFont(double size) { return {size, true}; }

    double lineHeight() const { return pointSize * 1.2; }
    // The estimated width of one line of UTF-8 text.
    double widthOf(const std::string& text) const;
    // "16" or "bold 16"
    std::string description() const;

    bool operator==(const Font& o) const { return pointSize == o.pointSize && bold == o.bold; }
    bool operator!=(const Font& o) const { return !(*this == o); }
};

// NSTextAlignment's values.
enum class TextAlignment : int { Left = 0, Center = 1, Right = 2, Justified = 3, Natural = 4 };

// The number of characters (code points) of UTF-8 text.
size_t characterCount(const std::string& text);

// Breaks `text` into the lines it takes at `width` (word wrap; a word wider
// than the width is cut), keeping its own line breaks. `maxLines` 0 means
// no limit. Width <= 0 means no wrapping.
std::vector<std::string> wrapText(const std::string& text, const Font& font, double width, int maxLines);
// The same with another measure of a line's width.
std::vector<std::string> wrapText(const std::string& text, double width, int maxLines,
                                  const std::function<double(const std::string&)>& measure);

// One line that fits `width`: the line itself when it fits, else as much of
// its start as fits followed by "…" (spaces before it dropped).
std::string truncateTail(const std::string& line, double width,
                         const std::function<double(const std::string&)>& measure);

}  // namespace uikit
