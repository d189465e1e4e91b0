#pragma once

#include <string>

namespace uikit {

// The platform's interface-style values.
enum class UserInterfaceStyle : int {
    Unspecified = 0,  // follow the system's style
    Light = 1,
    Dark = 2,
};

// A colour's components, 0...1.
struct RGBA {
    double red = 0;
    double green = 0;
    double blue = 0;
    double alpha = 0;

    bool operator==(const RGBA& o) const {
        return red == o.red && green == o.green && blue == o.blue && alpha == o.alpha;
    }
    bool operator!=(const RGBA& o) const { return !(*this == o); }
    // "#rrggbbaa"
    std::string hex() const;
};

// A colour, fixed or dynamic: a dynamic colour has one value for the light
// and one for the dark interface style and is resolved against the style of
// the view that shows it (its own override, its window's, else the
// system's).
class Color {
  public:
    Color() = default;  // clear
    static Color withRGBA(double red, double green, double blue, double alpha);
    static Color withWhite(double white, double alpha);
    static Color dynamic(const Color& light, const Color& dark);

    static Color white() { return withWhite(1, 1); }
    static Color black() { return withWhite(0, 1); }
    static Color gray() { return withWhite(0.5, 1); }
    static Color lightGray() { return withWhite(2.0 / 3.0, 1); }
    static Color darkGray() { return withWhite(1.0 / 3.0, 1); }
    static Color clear() { return withWhite(0, 0); }
    static Color systemGray6();       // dynamic
    static Color systemBackground();  // dynamic: white, black
    static Color label();             // dynamic: black, white
    static Color systemBlue();
    static Color systemGreen();

    // The same colour (both values of a dynamic one) at another alpha.
    Color withAlphaComponent(double alpha) const;

    bool isDynamic() const { return dynamic_; }
    // Unspecified resolves as light.
    RGBA resolved(UserInterfaceStyle style) const;
    // The fixed value this colour has now, as a layer takes it: a dynamic
    // colour is resolved against the current style (see currentTraitStyle).
    RGBA cgColor() const;

    bool operator==(const Color& o) const { return dynamic_ == o.dynamic_ && light_ == o.light_ && dark_ == o.dark_; }
    bool operator!=(const Color& o) const { return !(*this == o); }

  private:
    bool dynamic_ = false;
    RGBA light_;
    RGBA dark_;
};

// The style that "current" colour resolution uses outside of drawing: the
// key window's effective style, else the system's.
UserInterfaceStyle currentTraitStyle();

// "light" or "dark" (Unspecified: "system").
const char* styleName(UserInterfaceStyle style);

}  // namespace uikit
