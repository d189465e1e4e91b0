#include "UIKit/DrawnTextWidth.h"

#include <SDL2/SDL_ttf.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <tuple>

#include "UIKit/TextPainter.h"

namespace uikit {

namespace {

// Labels are measured again at every layout: their few texts are kept.
constexpr size_t kRemembered = 512;

int pixelsOf(const Font& font) {
    return std::max(1, static_cast<int>(std::lround(font.pointSize)));
}

// Whether the system fonts can be opened (asked once).
bool fontsUsable() {
    static const bool usable = [] {
        std::string error;
        return sharedTextPainter().systemFontsAvailable(&error);
    }();
    return usable;
}

}  // namespace

TextPainter& sharedTextPainter() {
    // Never destroyed, and SDL_ttf never shut down under its open fonts (its
    // initialisation is counted, so renderers come and go beside it).
    static TextPainter* painter = [] {
        TTF_Init();
        return new TextPainter();
    }();
    return *painter;
}

double drawnTextWidth(const Font& font, const std::string& line) {
    if (line.empty()) {
        return 0;
    }
    if (!fontsUsable()) {
        return font.widthOf(line);
    }
    static std::map<std::tuple<std::string, double, bool>, double> widths;
    auto key = std::make_tuple(line, font.pointSize, font.bold);
    if (auto it = widths.find(key); it != widths.end()) {
        return it->second;
    }
    double width = sharedTextPainter().width(line, pixelsOf(font), font.bold);
    if (widths.size() >= kRemembered) {
        widths.clear();
    }
    widths.emplace(std::move(key), width);
    return width;
}

TextStopsAround drawnStopsAround(const Font& font, const std::string& line, double x) {
    if (x < 0) {
        std::optional<size_t> next = nextCharacterBoundary(line, 0);
        return {{}, next ? std::optional<TextStop>(TextStop{*next, drawnTextWidth(font, line.substr(0, *next))})
                         : std::nullopt};
    }
    if (!fontsUsable()) {
        return stopsAroundBySearch(line, x, [&](size_t offset) { return font.widthOf(line.substr(0, offset)); });
    }
    return sharedTextPainter().stopsAround(line, pixelsOf(font), font.bold, static_cast<int>(std::floor(x)));
}

double drawnLineTop(const Font& font) {
    // The system font's lines are about 1.17 em high: centred in the box.
    return (font.lineHeight() - font.pointSize * 1.17) / 2;
}

double drawnLineInkBottom(const Font& font) {
    if (!fontsUsable()) {
        return font.lineHeight();
    }
    return drawnLineTop(font) + sharedTextPainter().inkBottom(pixelsOf(font), font.bold);
}

}  // namespace uikit
