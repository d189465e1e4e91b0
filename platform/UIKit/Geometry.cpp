/*
 * Intersects rectangles, insets them and prints points, sizes and rectangles in the brace forms
 * used in log lines.
 */
#include "UIKit/Geometry.h"

#include <algorithm>
#include <cstdio>

namespace uikit {

namespace {

std::string number(double v) {
    char text[32];
    // -0.0 compares equal to 0, so it prints as "0"; %g gives forms such as "1.5" and "100".
    snprintf(text, sizeof(text), "%g", v == 0 ? 0.0 : v);  // no "-0"
    return text;
}

}  // namespace

Rect Rect::intersection(const Rect& other) const {
    double x0 = std::max(minX(), other.minX());
    double y0 = std::max(minY(), other.minY());
    double x1 = std::min(maxX(), other.maxX());
    double y1 = std::min(maxY(), other.maxY());
    // Rectangles that only touch count as not overlapping: (0,0,10,10) and (10,0,5,5) give x0 = x1
    // = 10 and an empty Rect at the origin.
    if (x1 <= x0 || y1 <= y0) {
        return Rect();
    }
    return Rect(x0, y0, x1 - x0, y1 - y0);
}

// Nothing is clamped: insets wider than the rectangle give a negative width.
Rect insetRect(const Rect& rect, const EdgeInsets& insets) {
    return Rect(rect.minX() + insets.left, rect.minY() + insets.top, rect.width() - insets.left - insets.right,
                rect.height() - insets.top - insets.bottom);
}

std::string toString(Point p) {
    return "{" + number(p.x) + ", " + number(p.y) + "}";
}

std::string toString(Size s) {
    return "{" + number(s.width) + ", " + number(s.height) + "}";
}

std::string toString(const Rect& r) {
    return "{" + toString(r.origin) + ", " + toString(r.size) + "}";
}

}  // namespace uikit
