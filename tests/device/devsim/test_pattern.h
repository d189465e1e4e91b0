// The simulated screen: a test pattern with known colours and a moving part,
// in 8-bit YUV 4:2:0 (limited range, BT.601 colours).
//   - the top three quarters: four vertical bars of equal width, red, green,
//     blue, yellow from left to right;
//   - the bottom quarter: black, with a white square (half the band's
//     height) that moves 8 pixels to the right with every frame and wraps.
#pragma once

#include <stdint.h>

namespace devsim {

struct YuvColor {
    uint8_t y, u, v;
};

inline constexpr YuvColor kPatternBars[4] = {
        {81, 90, 240},   // red
        {145, 54, 34},   // green
        {41, 240, 110},  // blue
        {210, 16, 146},  // yellow
};
inline constexpr YuvColor kPatternBackground = {16, 128, 128};  // black
inline constexpr YuvColor kPatternMover = {235, 128, 128};       // white

struct PatternPoint {
    int x, y;
};

// Centre of bar 0-3 for a frame of that size.
PatternPoint PatternBarCentre(int bar, int width, int height);
// Top-left corner and side of the moving square in frame number index.
PatternPoint PatternMoverOrigin(uint32_t index, int width, int height);
int PatternMoverSide(int width, int height);

// Fills three planes (Y full size, U and V half size in each direction).
void DrawPattern(uint32_t index, int width, int height, uint8_t* planes[3],
                 const int strides[3]);

}  // namespace devsim
