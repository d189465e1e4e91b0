/*
 * Builds colours that carry a light and a dark RGBA value: fixed colours hold the same value in
 * both, while dynamic ones differ and resolve by interface style. Hex output clamps each component
 * to 0...1 and rounds it to a byte.
 */
#include "UIKit/Color.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace uikit {

namespace {

int byte(double component) {
    // Example: 0.5 gives 127.5, which lround turns into 128; 1.3 is clamped to 1 and gives 255.
    return static_cast<int>(std::lround(std::clamp(component, 0.0, 1.0) * 255));
}

RGBA rgb255(int r, int g, int b) {
    return {r / 255.0, g / 255.0, b / 255.0, 1};
}

}  // namespace

std::string RGBA::hex() const {
    char text[16];
    snprintf(text, sizeof(text), "#%02x%02x%02x%02x", byte(red), byte(green), byte(blue), byte(alpha));
    return text;
}

Color Color::withRGBA(double red, double green, double blue, double alpha) {
    Color c;
    // Both values are set to the same RGBA and dynamic_ stays false, so the result is a fixed
    // colour.
    c.light_ = c.dark_ = {red, green, blue, alpha};
    return c;
}

Color Color::withWhite(double white, double alpha) {
    return withRGBA(white, white, white, alpha);
}

// Takes only the light value of `light` and only the dark value of `dark`, so a dynamic colour
// passed in contributes just one of its two sides.
Color Color::dynamic(const Color& light, const Color& dark) {
    Color c;
    c.dynamic_ = true;
    c.light_ = light.light_;
    c.dark_ = dark.dark_;
    return c;
}

Color Color::systemGray6() {
    Color c;
    c.dynamic_ = true;
    c.light_ = rgb255(242, 242, 247);
    c.dark_ = rgb255(28, 28, 30);
    return c;
}

Color Color::systemBackground() {
    return dynamic(white(), black());
}

Color Color::label() {
    return dynamic(black(), white());
}

Color Color::systemBlue() {
    Color c;
    c.light_ = c.dark_ = rgb255(0, 122, 255);
    return c;
}

Color Color::systemGreen() {
    Color c;
    c.light_ = c.dark_ = rgb255(52, 199, 89);
    return c;
}

// Keeps the dynamic flag and replaces the alpha on both sides.
Color Color::withAlphaComponent(double alpha) const {
    Color c = *this;
    c.light_.alpha = alpha;
    c.dark_.alpha = alpha;
    return c;
}

RGBA Color::resolved(UserInterfaceStyle style) const {
    // Any style other than Dark, Unspecified included, yields the light value.
    return style == UserInterfaceStyle::Dark ? dark_ : light_;
}

RGBA Color::cgColor() const {
    return resolved(currentTraitStyle());
}

const char* styleName(UserInterfaceStyle style) {
    switch (style) {
        case UserInterfaceStyle::Light:
            return "light";
        case UserInterfaceStyle::Dark:
            return "dark";
        default:
            return "system";
    }
}

}  // namespace uikit
