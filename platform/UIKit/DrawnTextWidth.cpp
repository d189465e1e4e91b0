#include "UIKit/DrawnTextWidth.h"

#include <SDL2/SDL_ttf.h>

#include <cmath>
#include <map>
#include <tuple>

#include "UIKit/TextPainter.h"

namespace uikit {

namespace {

// Labels are measured again at every layout: their few texts are kept.
constexpr size_t kRemembered = 512;

}  // namespace

std::optional<double> drawnTextWidth(const std::string& line, const Font& font) {
    // Set up once and kept: the fonts stay open for the process.
    static TextPainter* painter = [] {
        if (TTF_Init() != 0) {
            return static_cast<TextPainter*>(nullptr);
        }
        return new TextPainter();
    }();
    static std::map<std::tuple<std::string, double, bool>, double> widths;
    std::string error;
    if (!painter || !painter->systemFontsAvailable(&error)) {
        return std::nullopt;
    }
    auto key = std::make_tuple(line, font.pointSize, font.bold);
    if (auto it = widths.find(key); it != widths.end()) {
        return it->second;
    }
    int pixels = std::max(1, static_cast<int>(std::lround(font.pointSize)));
    double width = painter->width(line, pixels, font.bold);
    if (widths.size() >= kRemembered) {
        widths.clear();
    }
    widths.emplace(std::move(key), width);
    return width;
}

}  // namespace uikit
