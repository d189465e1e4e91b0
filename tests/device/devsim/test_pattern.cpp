/*
 * Draws the simulated screen's test pattern and computes where its parts lie from the frame number
 * and size alone, so a checker can predict the colour at any point. ColorAt picks a pixel's colour
 * from three tests: whether it lies above the band boundary, which bar it falls in, and whether it
 * is inside the moving square. DrawPattern calls ColorAt for every luma pixel, and for the chroma
 * planes at the top-left pixel of each 2x2 block.
 */
#include "devsim/test_pattern.h"

#include <stddef.h>

#include <algorithm>

namespace devsim {
namespace {

// Top of the lower band: three quarters of the height, rounded down to an even row so it falls on
// a chroma row boundary. Example: height 800 gives 600; height 10 gives 7, rounded down to 6.
int BandTop(int height) {
    return (height * 3 / 4) & ~1;
}

YuvColor ColorAt(int x, int y, int width, int height, PatternPoint mover, int side) {
    if (y < BandTop(height)) {
        // x * 4 / width maps x to bar 0-3. The min clamps the result to 3, and max(1, width) keeps
        // a width of 0 from dividing by zero.
        int bar = std::min(3, x * 4 / std::max(1, width));
        return kPatternBars[bar];
    }
    if (x >= mover.x && x < mover.x + side && y >= mover.y && y < mover.y + side) {
        return kPatternMover;
    }
    return kPatternBackground;
}

}  // namespace

// Example: for a 360x800 frame, bar 1's centre is (360 * 3 / 8, 600 / 2) = (135, 300).
PatternPoint PatternBarCentre(int bar, int width, int height) {
    return {width * (2 * bar + 1) / 8, BandTop(height) / 2};
}

// The smaller of half the band's height and half the width, rounded down to even, with a floor of
// 2. Example: 360x800 has a band of 200, so the side is min(100, 180) = 100.
int PatternMoverSide(int width, int height) {
    int band = height - BandTop(height);
    return std::max(2, std::min(band / 2, width / 2) & ~1);
}

// The square moves 8 pixels per frame and wraps modulo the travel width (width - side); vertically
// it is centred in the band. Example: 360x800, frame 40: side 100, travel 260, x = 320 % 260 = 60,
// y = 600 + (200 - 100) / 2 = 650.
PatternPoint PatternMoverOrigin(uint32_t index, int width, int height) {
    int side = PatternMoverSide(width, height);
    int band_top = BandTop(height);
    int travel = std::max(1, width - side);
    // The product is taken in 64 bits, so index * 8 cannot wrap for any 32-bit frame number.
    int x = static_cast<int>((static_cast<uint64_t>(index) * 8) % static_cast<uint64_t>(travel));
    int y = band_top + ((height - band_top - side) / 2);
    return {x & ~1, y & ~1};
}

void DrawPattern(uint32_t index, int width, int height, uint8_t* planes[3],
                 const int strides[3]) {
    PatternPoint mover = PatternMoverOrigin(index, width, height);
    int side = PatternMoverSide(width, height);
    for (int y = 0; y < height; ++y) {
        uint8_t* row = planes[0] + static_cast<ptrdiff_t>(y) * strides[0];
        for (int x = 0; x < width; ++x) row[x] = ColorAt(x, y, width, height, mover, side).y;
    }
    // Each chroma sample takes the colour of its block's top-left pixel. The band top, mover
    // origin and side are all even, so every 2x2 block has one colour.
    for (int y = 0; y < height / 2; ++y) {
        uint8_t* u = planes[1] + static_cast<ptrdiff_t>(y) * strides[1];
        uint8_t* v = planes[2] + static_cast<ptrdiff_t>(y) * strides[2];
        for (int x = 0; x < width / 2; ++x) {
            YuvColor color = ColorAt(2 * x, 2 * y, width, height, mover, side);
            u[x] = color.u;
            v[x] = color.v;
        }
    }
}

}  // namespace devsim
