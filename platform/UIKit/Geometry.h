#pragma once

#include <string>

namespace uikit {

// Points, sizes and rectangles in points (doubles, like the platform's
// geometry types). A rectangle's origin is its top-left corner; y grows down.
struct Point {
    double x = 0;
    double y = 0;

    bool operator==(const Point& other) const { return x == other.x && y == other.y; }
    bool operator!=(const Point& other) const { return !(*this == other); }
};

struct Size {
    double width = 0;
    double height = 0;

    bool operator==(const Size& other) const { return width == other.width && height == other.height; }
    bool operator!=(const Size& other) const { return !(*this == other); }
};

struct Rect {
    Point origin;
    Size size;

    Rect() = default;
    Rect(double x, double y, double width, double height) : origin{x, y}, size{width, height} {}
    Rect(Point o, Size s) : origin(o), size(s) {}

    double minX() const { return origin.x; }
    double minY() const { return origin.y; }
    double maxX() const { return origin.x + size.width; }
    double maxY() const { return origin.y + size.height; }
    double midX() const { return origin.x + size.width / 2; }
    double midY() const { return origin.y + size.height / 2; }
    double width() const { return size.width; }
    double height() const { return size.height; }
    Point center() const { return {midX(), midY()}; }

    // Half-open: the right and bottom edges are outside, as for hit tests.
    bool contains(Point p) const { return p.x >= minX() && p.x < maxX() && p.y >= minY() && p.y < maxY(); }
    Rect intersection(const Rect& other) const;
    bool isEmpty() const { return size.width <= 0 || size.height <= 0; }

    bool operator==(const Rect& other) const { return origin == other.origin && size == other.size; }
    bool operator!=(const Rect& other) const { return !(*this == other); }
};

struct EdgeInsets {
    double top = 0;
    double left = 0;
    double bottom = 0;
    double right = 0;

    bool operator==(const EdgeInsets& o) const {
        return top == o.top && left == o.left && bottom == o.bottom && right == o.right;
    }
};

// `rect` made smaller by the insets (larger for negative ones).
Rect insetRect(const Rect& rect, const EdgeInsets& insets);

// The platform's text forms, used in log lines: "{x, y}", "{w, h}",
// "{{x, y}, {w, h}}" with numbers printed in their shortest form.
std::string toString(Point p);
std::string toString(Size s);
std::string toString(const Rect& r);

}  // namespace uikit
