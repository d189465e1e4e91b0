#pragma once

// Lines of text drawn with SDL_ttf in the system fonts (DejaVu, from
// fonts-dejavu-core). A character the system font lacks is drawn in an
// installed font that has it (UIKit/FontFallback.h), run by run, scaled down
// to the line's height when that font comes in one large size only (colour
// emoji bitmaps). Needs TTF_Init; main thread only.

#include <SDL2/SDL.h>

#include <map>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "UIKit/FontFallback.h"
#include "UIKit/TextStops.h"

typedef struct _TTF_Font TTF_Font;

namespace uikit {

class TextPainter {
  public:
    TextPainter() = default;
    ~TextPainter();
    TextPainter(const TextPainter&) = delete;
    TextPainter& operator=(const TextPainter&) = delete;

    // False, with `error` set, when the system fonts cannot be opened.
    bool systemFontsAvailable(std::string* error);
    // The width in pixels of one line of UTF-8 text, `pixels` pixels per em.
    int width(const std::string& line, int pixels, bool bold);
    // The character boundaries on either side of `x` pixels into the drawn
    // line (see TextStopsAround), widths in pixels as `width` gives them for
    // the text before each; in a few passes over the line, however long.
    TextStopsAround stopsAround(const std::string& line, int pixels, bool bold, int x);
    // How far below a line's top (where `render` puts it) the system font's
    // ink can reach: its deepest descender, which hinting can push below the
    // font's own descent, or the font's height when that is more.
    int inkBottom(int pixels, bool bold);
    // The line in `color` (taken opaque; colour glyphs keep their own
    // colours) over transparency, as high as a line of the system font; the
    // caller frees it. Null when there is nothing to draw.
    SDL_Surface* render(const std::string& line, int pixels, bool bold, SDL_Color color);

  private:
    struct Run {
        std::string text;
        TTF_Font* font = nullptr;
        double scale = 1;  // < 1: drawn larger than the line, shrunk to it
    };

    TTF_Font* systemFont(int pixels, bool bold);
    TTF_Font* fallbackFont(const FontFile& file, int pixels);
    // The line cut into runs of characters drawn in one font; empty when the
    // system font cannot be opened.
    std::vector<Run> runs(const std::string& line, int pixels, bool bold);
    int runWidth(const Run& run);

    std::map<std::pair<int, bool>, TTF_Font*> system_;
    std::map<std::pair<int, bool>, int> ink_bottom_;
    std::map<std::tuple<std::string, int, int>, TTF_Font*> fallback_;  // null: cannot be opened
};

}  // namespace uikit
