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

}  // namespace

TextPainter& sharedTextPainter() {
    // Never destroyed, and SDL_ttf never shut down under its open fonts.
    static TextPainter* painter = [] {
        TTF_Init();
        return new TextPainter();
    }();
    return *painter;
}

std::optional<double> drawnTextWidth(const std::string& line, const Font& font) {
    TextPainter& painter = sharedTextPainter();
    static std::map<std::tuple<std::string, double, bool>, double> widths;
    std::string error;
    if (!painter.systemFontsAvailable(&error)) {
        return std::nullopt;
    }
    auto key = std::make_tuple(line, font.pointSize, font.bold);
    if (auto it = widths.find(key); it != widths.end()) {
        return it->second;
    }
    int pixels = std::max(1, static_cast<int>(std::lround(font.pointSize)));
    double width = painter.width(line, pixels, font.bold);
    if (widths.size() >= kRemembered) {
        widths.clear();
    }
    widths.emplace(std::move(key), width);
    return width;
}

}  // namespace uikit
