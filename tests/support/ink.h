// Ink in a drawn picture: pixels clearly unlike the background, as text and
// lines are, for tests that check what a screen draws (a snapshot surface
// or a window's screenshot alike).
#pragma once

#include <algorithm>
#include <cstdlib>
#include <functional>

// Any pixel type with int r, g and b.
template <typename Pixel>
bool isInk(const Pixel& p, const Pixel& background) {
    return std::abs(p.r - background.r) + std::abs(p.g - background.g) + std::abs(p.b - background.b) > 90;
}

// A picture as the helpers below read it.
template <typename Pixel>
struct PixelGrid {
    int width = 0;
    int height = 0;
    std::function<Pixel(int x, int y)> at;
};

// Whether the pixel rows [top, bottom) hold ink across the columns
// [left, right) (clipped to the picture).
template <typename Pixel>
bool inkInPixels(const PixelGrid<Pixel>& grid, int left, int right, int top, int bottom, const Pixel& background) {
    for (int y = std::max(0, top); y < bottom && y < grid.height; ++y) {
        for (int x = std::max(0, left); x < right && x < grid.width; ++x) {
            if (isInk(grid.at(x, y), background)) return true;
        }
    }
    return false;
}

// The lowest pixel row above `bottom` that holds ink anywhere across the
// picture; -1 when there is none.
template <typename Pixel>
int lowestInkRow(const PixelGrid<Pixel>& grid, int bottom, const Pixel& background) {
    for (int y = std::min(grid.height, bottom) - 1; y >= 0; --y) {
        if (inkInPixels(grid, 0, grid.width, y, y + 1, background)) return y;
    }
    return -1;
}
